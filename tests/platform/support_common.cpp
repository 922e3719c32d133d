// The test support that plain C++17 gives on both systems.
#include "support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace support {

// The stream opens in binary mode and truncates or creates the file; the result is the stream
// state after the flush, so a failed open and a failed write both answer false.
bool writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out.flush());
}

// A file that cannot be opened reads back as an empty string, the same as an empty file.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir()
{
    namespace fs = std::filesystem;
    // The clock stamp separates processes and the counter separates folders made within one
    // process, so repeated constructions never retry the same name.
    static std::atomic<int> serial { 0 };
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        const fs::path dir = fs::temp_directory_path()
            / ("orlen-platform-" + std::to_string(stamp) + "-" + std::to_string(serial++));
        std::error_code ec;
        // A name that already exists fails without an error code, so the loop moves to the next
        // serial; any real error leaves m_path empty.
        if (fs::create_directory(dir, ec)) {
            // The trailing separator lets callers append a file name directly.
            m_path = dir.string() + static_cast<char>(fs::path::preferred_separator);
            return;
        }
        if (ec)
            return;
    }
}

// Removes the whole tree and ignores errors; an empty m_path, left by a failed constructor,
// removes nothing.
TempDir::~TempDir()
{
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

bool fileExists(const std::string &path)
{
    std::error_code ec;
    // An error while checking answers false.
    return std::filesystem::exists(path, ec);
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace support
