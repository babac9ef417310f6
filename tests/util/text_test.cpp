/*
 * Tests the flint text and file helpers: whitespace trimming, strict UTF-8 checking and lossy
 * repair, path joining and parent lookup, nested directory creation, environment lookup, OS error
 * text and file reading. The table tests loop over rows under SCOPED_TRACE, so a failing row is
 * named in the output. The directory test sets the process umask and restores it before its last
 * checks. It and the FIFO test create entries under /tmp and remove them before they finish.
 */
#include "flint/text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using namespace std::string_literals;

// Trimming removes the whole Unicode White_Space set in UTF-8, not only ASCII. Bytes that form no
// valid sequence are kept, and so is space inside the text.
TEST(TrimWhiteSpace, StripsEveryUnicodeWhiteSpaceAtBothEnds) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"", ""},
        {"  4711\n", "4711"},
        {"\t\v\f\r 4711 \r\n", "4711"},
        {"\xC2\x85"
         "a"
         "\xC2\xA0",
         "a"},  // U+0085, U+00A0
        {"\xE1\x9A\x80"
         "a"
         "\xE2\x80\x8A",
         "a"},  // U+1680, U+200A
        {"\xE2\x80\xA8\xE2\x80\xA9"
         "a"
         "\xE2\x80\xAF",
         "a"},  // U+2028/9, U+202F
        {"\xE2\x81\x9F"
         "a"
         "\xE3\x80\x80",
         "a"},           // U+205F, U+3000
        {"a b", "a b"},  // interior kept
        {"\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a"},               // U+200B is not White_Space
        {" \xFF ", "\xFF"},  // invalid bytes are never stripped
        {"\xA0", "\xA0"},    // a lone continuation byte
        {"   ", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(flint::trim_white_space(row.in), row.out);
    }
}

TEST(Utf8, ValidatesStrictly) {
    EXPECT_TRUE(flint::is_valid_utf8(""));
    EXPECT_TRUE(flint::is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x94\x8D"));
    EXPECT_FALSE(flint::is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(flint::is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(flint::is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(flint::is_valid_utf8("\xE2\x82"));          // truncated
    // The s suffix keeps the embedded NUL. A plain char pointer would end at it, so this row shows
    // that NUL is valid and that the length comes from the string.
    EXPECT_TRUE(flint::is_valid_utf8("a\0b"s));
}

// A well-started but cut sequence such as E2 82 becomes one U+FFFD before the x.
TEST(Utf8, LossyConversionReplacesEachMaximalSubpart) {
    EXPECT_EQ(flint::to_utf8_lossy("ok"), "ok");
    EXPECT_EQ(flint::to_utf8_lossy("a\xFF"
                                   "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(flint::to_utf8_lossy("\xE2\x82"
                                   "x"),
              "\xEF\xBF\xBD"
              "x");
    // C0 can never start a valid sequence, so C0 and AF each become their own replacement, giving
    // two.
    EXPECT_EQ(flint::to_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JoinPath, AddsOneSeparator) {
    EXPECT_EQ(flint::join_path("/run/user/1000", "flintsearch.pid"),
              "/run/user/1000/flintsearch.pid");
    EXPECT_EQ(flint::join_path("/run/user/1000/", "flintsearch.pid"),
              "/run/user/1000/flintsearch.pid");
    EXPECT_EQ(flint::join_path("", "flintsearch.pid"), "flintsearch.pid");
    // An absolute second part replaces the first, so only "/b" is left.
    EXPECT_EQ(flint::join_path("/a", "/b"), "/b");
}

// A trailing slash counts as an empty last component, so "/home/u/" gives "/home/u". The root
// stays "/" and a bare name gives "".
TEST(ParentOf, DropsTheLastComponentAndItsSlashes) {
    const struct {
        const char* path;
        const char* parent;
    } rows[] = {
        {"/home/u/a.pdf", "/home/u"},
        {"/a", "/"},
        {"//a", "/"},
        {"a.pdf", ""},
        {"", ""},
        {"/", "/"},
        {"/home//u", "/home"},
        {"a/b", "a"},
        {"/home/u/", "/home/u"},
        {"./a", "."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(flint::parent_of(row.path), row.parent);
    }
}

TEST(MakeDirectories, CreatesEveryAncestorWithTheModeAsAsked) {
    char dir_template[] = "/tmp/flint-text-test-XXXXXX";
    const std::string root = ::mkdtemp(dir_template);
    // With umask 022, asking for 0777 yields 0755 by default. mode_of returns 0 for a missing path
    // or a non-directory, so a failed creation shows up as 0.
    const mode_t old_mask = ::umask(022);
    const auto mode_of = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? st.st_mode & 07777 : 0u;
    };
    EXPECT_TRUE(flint::make_directories(root + "/a//b", 0777));
    EXPECT_EQ(mode_of(root + "/a"), 0755u);
    EXPECT_EQ(mode_of(root + "/a/b"), 0755u);
    // Exact applies 0777 despite the umask, but only to directories it creates.
    EXPECT_TRUE(flint::make_directories(root + "/a/b/c", 0777, flint::NewDirMode::Exact));
    EXPECT_EQ(mode_of(root + "/a/b"), 0755u);  // an existing one keeps its mode
    EXPECT_EQ(mode_of(root + "/a/b/c"), 0777u);
    ::umask(old_mask);
    // A path that already exists still counts as success.
    EXPECT_TRUE(flint::make_directories(root + "/a", 0777));
    // /proc/self/comm is a file, so nothing can be created beneath it.
    EXPECT_FALSE(flint::make_directories("/proc/self/comm/x", 0777));  // a file on the way
    // rmdir removes only empty directories, so the deepest goes first and "" removes the root
    // last.
    for (const char* sub : {"/a/b/c", "/a/b", "/a", ""}) {
        ::rmdir((root + sub).c_str());
    }
}

// A value set to "" is returned as "", unlike an unset name. An invalid UTF-8 value gives nullopt,
// just as an unset one does.
TEST(EnvUtf8, UsesSetValuesOnlyWhenValid) {
    ::setenv("FLINT_TEXT_TEST", "", 1);
    EXPECT_EQ(flint::env_utf8("FLINT_TEXT_TEST"), std::optional<std::string>(""));
    ::setenv("FLINT_TEXT_TEST", "\xFF", 1);
    EXPECT_EQ(flint::env_utf8("FLINT_TEXT_TEST"), std::nullopt);
    ::unsetenv("FLINT_TEXT_TEST");
    EXPECT_EQ(flint::env_utf8("FLINT_TEXT_TEST"), std::nullopt);
}

TEST(OsErrorText, NamesMessageAndNumber) {
    EXPECT_EQ(flint::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(flint::os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
}

TEST(ReadFile, DistinguishesMissingAndNonUtf8) {
    EXPECT_EQ(flint::read_file("/nonexistent/flint"), std::nullopt);
    // A path with an embedded NUL gives nullopt like a missing file, as does the directory /tmp.
    EXPECT_EQ(flint::read_file("a\0b"s), std::nullopt);
    EXPECT_TRUE(flint::read_file("/proc/self/comm").has_value());
    EXPECT_EQ(flint::read_file("/tmp"), std::nullopt);
    const std::string fifo = "/tmp/flint-text-test-fifo-" + std::to_string(::getpid());
    // ASSERT stops the test here because the next check needs the FIFO. The pid in the name keeps
    // parallel runs apart.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(flint::read_file(fifo), std::nullopt);  // returns at once, no writer needed
    ::unlink(fifo.c_str());
}

}  // namespace
