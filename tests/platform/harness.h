// A small test harness that also builds for Windows without Qt: every case
// is a function registered under a name, run one per process
// ("platform-cases NAME"), that ends with the line "NAME: passed" only when all
// its checks held. Helper roles run the same way for the child processes that
// some cases start.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace harness {

class Context {
public:
    void check(bool ok, const char *expr, const char *file, int line);

    template<typename A, typename B>
    void checkEqual(const A &actual, const B &expected, const char *expr, const char *file, int line)
    {
        if (actual == expected) {
            check(true, expr, file, line);
            return;
        }
        std::ostringstream s;
        s << expr << ": got " << show(actual) << ", expected " << show(expected);
        check(false, s.str().c_str(), file, line);
    }

    // A line of context printed with any failure that follows it.
    void note(const std::string &text);

    int checks() const { return m_checks; }
    int failures() const { return m_failures; }

private:
    template<typename T> static std::string show(const T &v)
    {
        std::ostringstream s;
        if constexpr (std::is_convertible_v<T, std::string>)
            s << '"' << std::string(v) << '"';
        else if constexpr (std::is_enum_v<T>)
            s << static_cast<long long>(v);
        else
            s << v;
        return s.str();
    }

    int m_checks = 0;
    int m_failures = 0;
    std::string m_note;
};

using CaseFn = void (*)(Context &);
using RoleFn = int (*)(int argc, char **argv);

struct CaseRegistrar {
    CaseRegistrar(const char *name, CaseFn fn, const char *timeZone);
};
struct RoleRegistrar {
    RoleRegistrar(const char *name, RoleFn fn);
};

} // namespace harness

// A case; the build reads these lines to register one test per case.
#define PLATFORM_CASE(name) PLATFORM_CASE_TZ(name, nullptr)
// A case that must run with the environment variable TZ set to tz (the build
// sets it; the case refuses to run under another zone).
#define PLATFORM_CASE_TZ(name, tz)                                                                 \
    static void name(harness::Context &);                                                          \
    static const harness::CaseRegistrar name##_registrar(#name, name, tz);                         \
    static void name(harness::Context &t)

#define PLATFORM_ROLE(name)                                                                        \
    static int name(int argc, char **argv);                                                        \
    static const harness::RoleRegistrar name##_registrar(#name, name);                             \
    static int name(int argc, char **argv)

#define CHECK(cond) t.check(bool(cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected)                                                                 \
    t.checkEqual((actual), (expected), #actual " == " #expected, __FILE__, __LINE__)
