/*
 * Static registrar objects fill two name-keyed tables, one for cases and one for roles, before
 * main runs. main then does one thing per process: list the cases, run a role with the remaining
 * arguments as its exit code, or run one case against a fresh Context. A case passes only if it
 * made at least one check and none failed.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace harness {

namespace {

struct CaseEntry {
    CaseFn fn;
    const char *timeZone;
};

// A function-local static, so registrars in other files find the table built whatever order static
// initialization runs in.
std::map<std::string, CaseEntry> &cases()
{
    static std::map<std::string, CaseEntry> table;
    return table;
}

std::map<std::string, RoleFn> &roles()
{
    static std::map<std::string, RoleFn> table;
    return table;
}

} // namespace

CaseRegistrar::CaseRegistrar(const char *name, CaseFn fn, const char *timeZone)
{
    // A duplicate name replaces the earlier entry.
    cases()[name] = CaseEntry { fn, timeZone };
}

RoleRegistrar::RoleRegistrar(const char *name, RoleFn fn) { roles()[name] = fn; }

void Context::check(bool ok, const char *expr, const char *file, int line)
{
    // Passing checks count too, so main can tell a case that checked nothing.
    ++m_checks;
    if (ok)
        return;
    ++m_failures;
    if (!m_note.empty())
        std::printf("  while %s\n", m_note.c_str());
    // Only the part after the last '/' is printed, so "tests/platform/cases_posix.cpp" shows as
    // "cases_posix.cpp".
    const char *base = std::strrchr(file, '/');
    std::printf("FAIL %s:%d: %s\n", base ? base + 1 : file, line, expr);
    std::fflush(stdout);
}

void Context::note(const std::string &text) { m_note = text; }

} // namespace harness

int main(int argc, char **argv)
{
    using namespace harness;
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto &c : cases())
            std::printf("%s\n", c.first.c_str());
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--role") == 0) {
        const auto role = roles().find(argv[2]);
        if (role == roles().end()) {
            std::fprintf(stderr, "unknown role %s\n", argv[2]);
            return 2;
        }
        // "--role report_release out.txt" gives the role argc 1 and argv[0] "out.txt".
        return role->second(argc - 3, argv + 3);
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CASE | --list | --role ROLE ARGS...\n", argv[0]);
        return 2;
    }
    const auto entry = cases().find(argv[1]);
    if (entry == cases().end()) {
        std::printf("unknown case %s\n", argv[1]);
        return 2;
    }
    if (entry->second.timeZone) {
        const char *tz = std::getenv("TZ");
        if (!tz || std::strcmp(tz, entry->second.timeZone) != 0) {
            std::printf("%s needs TZ=%s\n", argv[1], entry->second.timeZone);
            return 2;
        }
    }
    Context context;
    entry->second.fn(context);
    // A case that returned before any check fails here.
    if (context.checks() == 0) {
        std::printf("%s checked nothing\n", argv[1]);
        return 1;
    }
    if (context.failures() > 0) {
        std::printf("%s: %d of %d checks failed\n", argv[1], context.failures(), context.checks());
        return 1;
    }
    std::printf("%s: passed\n", argv[1]);
    return 0;
}
