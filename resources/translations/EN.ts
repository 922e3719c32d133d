<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>Orlen</translation>
    </message>
    <message>
        <source>正在检测安装先决条件</source>
        <translation>Detecting installation prerequisites</translation>
    </message>
    <message>
        <source>检测本地系统环境</source>
        <translation>Detecting the local system environment</translation>
    </message>
    <message>
        <source>检测网络运行环境</source>
        <translation>Detect network operating environment</translation>
    </message>
    <message>
        <source>检测系统运行环境</source>
        <translation>Detection system operating environment</translation>
    </message>
    <message>
        <source>支持64位系统：win7 win8 win10</source>
        <translation>Support 64-bit system: win7 win8 win10</translation>
    </message>
    <message>
        <source>等待检测！</source>
        <translation>Waiting for detection!</translation>
    </message>
    <message>
        <source>开始检测</source>
        <translation>Start testing</translation>
    </message>
    <message>
        <source>解决方案</source>
        <translation>solution</translation>
    </message>
    <message>
        <source>技术支持</source>
        <translation>Technical Support</translation>
    </message>
    <message>
        <source>×</source>
        <translation>×</translation>
    </message>
    <message>
        <source>《Orlen》是&quot;Bexter&quot;研发,没有病毒,安装时如果遇到文件被阻止,请关闭安全防护软件重新安装或添加信任</source>
        <translation>&quot;Orlen&quot; is developed by &quot;Bexter&quot;, there is no virus, if the file is blocked during installation, please close the security protection software to reinstall or add trust</translation>
    </message>
</context>
<context>
    <name>NewMainWindow</name>
    <message>
        <source>重新检测</source>
        <translation>recheck</translation>
    </message>
    <message>
        <source>系统提示</source>
        <translation>system hint</translation>
    </message>
    <message>
        <source>正在检测！</source>
        <translation>Detecting!</translation>
    </message>
    <message>
        <source>检测通过！</source>
        <translation>Test passed!</translation>
    </message>
    <message>
        <source>系统不支持！</source>
        <translation>The system is not supported!</translation>
    </message>
    <message>
        <source>正在测试</source>
        <translation>testing</translation>
    </message>
    <message>
        <source>网络检测不通过！</source>
        <translation>Network detection failed!</translation>
    </message>
    <message>
        <source>手动处理！</source>
        <translation>Handle it manually!</translation>
    </message>
    <message>
        <source>正在检测.net环境！</source>
        <translation>Detecting .net environment!</translation>
    </message>
    <message>
        <source>检测结束！</source>
        <translation>The test is over!</translation>
    </message>
    <message>
        <source>请升级系统！</source>
        <translation>Please upgrade the system!</translation>
    </message>
    <message>
        <source>系统版本太低，请安装Sp1的补丁！</source>
        <translation>The system version is too low, please install the patch of Sp1!</translation>
    </message>
    <message>
        <source>正在安装系统补丁！</source>
        <translation>Installing system patches!</translation>
    </message>
    <message>
        <source>务必重启电脑！</source>
        <translation>Be sure to restart your computer!</translation>
    </message>
    <message>
        <source>已经安装完补丁，请务必重启电脑！重启！重启！</source>
        <translation>The patch has been installed, please be sure to restart your computer! Restart! Restart!</translation>
    </message>
    <message>
        <source>当前.net版本：</source>
        <translation>Current .net version:</translation>
    </message>
    <message>
        <source>.net安装失败!</source>
        <translation>.net installation failed!</translation>
    </message>
    <message>
        <source>检测仿真环境!</source>
        <translation>Check the simulation environment!</translation>
    </message>
    <message>
        <source>仿真环境检测失败!</source>
        <translation>Simulation environment detection failed!</translation>
    </message>
    <message>
        <source>正在安装.net框架</source>
        <translation>Installing .net framework</translation>
    </message>
    <message>
        <source>缓存错误</source>
        <translation>Cache error</translation>
    </message>
    <message>
        <source>旧的文件缓存无法清除!</source>
        <translation>The old file cache cannot be cleared!</translation>
    </message>
    <message>
        <source>文件无法释放!</source>
        <translation>The file cannot be released!</translation>
    </message>
    <message>
        <source>正在解压：</source>
        <translation>Decompressing:</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>系统提示</source>
        <translation>system hint</translation>
    </message>
    <message>
        <source>已经有一个实例在运行！</source>
        <translation>There is already an instance running!</translation>
    </message>
    <message>
        <source>检测通过！</source>
        <translation>Test passed!</translation>
    </message>
    <message>
        <source>检测中...</source>
        <translation>checking...</translation>
    </message>
</context>
</TS>
