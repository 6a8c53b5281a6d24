/*
 * Opens relative names below a root folder and checks that lookups which stay inside succeed while
 * those leading out fail with a fixed errno. Tree lays out the files, links and pipe on disk, and
 * the CASES table names what to open and what to expect. The first test runs the table through
 * both openers, so a change to one that alters its answers shows up against the other. The second
 * test opens the pipe and inspects the descriptor it gets back.
 */
#include "ovp/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "ovp/package_fixture.h"

namespace {

using ovp_test::fs::path;
using ovp_test::TempDir;
using ovp_test::write_file;
namespace fs = std::filesystem;

std::string read_all(int fd) {
    std::string out;
    char buffer[256];
    // Zero at end of file and -1 on error both end the loop, so a failed read shows up as short
    // content.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// A root with files, links that stay inside and links that lead out.
struct Tree {
    // Declared first because members are initialised in declaration order and both paths below are
    // derived from it.
    TempDir tmp;
    fs::path root = tmp.path() / "root";
    fs::path outside = tmp.path() / "outside";

    Tree() {
        write_file(root / "a.txt", "inside a");
        write_file(root / "sub" / "b.txt", "inside b");
        write_file(outside / "secret.txt", "outside");
        fs::create_symlink("a.txt", root / "alias.txt");
        // Climbs from sub back to the root and no further, so a ".." inside a link target has to
        // be accepted here.
        fs::create_symlink("../a.txt", root / "sub" / "up.txt");
        fs::create_symlink("sub", root / "subalias");
        fs::create_symlink(outside / "secret.txt", root / "absolute.txt");
        fs::create_symlink("../outside/secret.txt", root / "climbing.txt");
        fs::create_symlink(outside, root / "outdir");
        // The two links name each other, so following either one cannot end and the lookup must
        // give ELOOP.
        fs::create_symlink("loop2", root / "loop1");
        fs::create_symlink("loop1", root / "loop2");
        ::mkfifo((root / "pipe").c_str(), 0600);
    }
};

struct Case {
    const char* relative;
    std::string content;  // expected bytes when the open succeeds
    int error;            // expected errno otherwise
};

// Content is compared only where error is 0. Depth decides the ".." cases: "sub/../a.txt" goes
// down one and up one, ending in the root, while "sub/../../outside/secret.txt" climbs one level
// above it and gives EXDEV.
const std::vector<Case> CASES{
    {"a.txt", "inside a", 0},
    {"sub/b.txt", "inside b", 0},
    {"alias.txt", "inside a", 0},
    {"sub/up.txt", "inside a", 0},
    {"subalias/b.txt", "inside b", 0},
    {"sub/../a.txt", "inside a", 0},
    {"absolute.txt", "", EXDEV},
    {"climbing.txt", "", EXDEV},
    {"outdir/secret.txt", "", EXDEV},
    {"../outside/secret.txt", "", EXDEV},
    {"sub/../../outside/secret.txt", "", EXDEV},
    {"missing.txt", "", ENOENT},
    {"a.txt/x", "", ENOTDIR},
    {"loop1", "", ELOOP},
    {"", "", EINVAL},
};

// Both ways of opening give the same answers: the kernel's one-step lookup
// and the walk that the program falls back on.
TEST(OpenBeneath, OpensInsideAndRefusesEveryWayOut) {
    Tree t;
    // The component walk starts from a descriptor, whereas open_beneath takes the root as a path.
    // O_PATH is enough for a starting point, as nothing is read through it.
    const int root_fd = ::open(t.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    for (const Case& c : CASES) {
        for (const bool by_components : {false, true}) {
            const auto fd = by_components ? ovp::detail::open_beneath_by_components(root_fd, c.relative)
                                          : ovp::open_beneath(t.root, c.relative);
            const std::string how = std::string(c.relative) + (by_components ? " (by components)" : " (openat2)");
            if (c.error == 0) {
                ASSERT_TRUE(fd) << how << ": " << std::strerror(fd.error());
                EXPECT_EQ(read_all(fd->get()), c.content) << how;
            } else {
                ASSERT_FALSE(fd) << how;
                EXPECT_EQ(fd.error(), c.error) << how << ": " << std::strerror(fd.error());
            }
        }
    }
    ::close(root_fd);
}

// A named pipe opens without waiting for a writer; the caller then sees it
// is no regular file.
TEST(OpenBeneath, NamedPipeDoesNotBlock) {
    Tree t;
    const auto fd = ovp::open_beneath(t.root, "pipe");
    ASSERT_TRUE(fd) << std::strerror(fd.error());
    struct stat st {};
    // Asks about the object that was opened, not about whatever the name refers to now.
    ASSERT_EQ(::fstat(fd->get(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
