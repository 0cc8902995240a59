#include "cryption/paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesquin {
namespace {

struct PathCase {
    const char* name;
    const char* path;
    const char* stem;
    const char* extension;
    bool encrypted;
    const char* output;
    const char* keyFile;
};

class PathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRules, SplitDirectionOutputAndKeyFile) {
    const PathCase& c = GetParam();
    const SplitPath split = splitExtension(c.path);
    EXPECT_EQ(split.stem, c.stem);
    EXPECT_EQ(split.extension, c.extension);
    EXPECT_EQ(split.stem + split.extension, c.path);
    EXPECT_EQ(isEncryptedPath(c.path), c.encrypted);
    EXPECT_EQ(outputPathFor(c.path), c.output);
    EXPECT_EQ(keyFilePathFor(c.path), c.keyFile);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Paths, PathRules, ::testing::Values(
    PathCase{"Plain", "/data/a.txt", "/data/a", ".txt", false, "/data/a.txt.qvl", "/data/a_key.txt"},
    PathCase{"Encrypted", "/data/a.txt.qvl", "/data/a.txt", ".qvl", true, "/data/a.txt", "/data/a.txt_key.txt"},
    PathCase{"OnlyLastDotCounts", "/data/archive.tar.gz", "/data/archive.tar", ".gz", false, "/data/archive.tar.gz.qvl", "/data/archive.tar_key.txt"},
    PathCase{"NoExtension", "/data/notes", "/data/notes", "", false, "/data/notes.qvl", "/data/notes_key.txt"},
    PathCase{"DotFile", "/data/.profile", "/data/.profile", "", false, "/data/.profile.qvl", "/data/.profile_key.txt"},
    PathCase{"DotQvlFileIsNotEncrypted", "/data/.qvl", "/data/.qvl", "", false, "/data/.qvl.qvl", "/data/.qvl_key.txt"},
    PathCase{"BareDotQvl", ".qvl", ".qvl", "", false, ".qvl.qvl", ".qvl_key.txt"},
    PathCase{"DotFileEncrypted", "/data/.qvl.qvl", "/data/.qvl", ".qvl", true, "/data/.qvl", "/data/.qvl_key.txt"},
    PathCase{"LongerExtensionIsNotQvl", "a.qvlx", "a", ".qvlx", false, "a.qvlx.qvl", "a_key.txt"},
    PathCase{"TrailingDot", "a.", "a", ".", false, "a..qvl", "a_key.txt"},
    PathCase{"DoubleDotInside", "a..b", "a.", ".b", false, "a..b.qvl", "a._key.txt"},
    PathCase{"OnlyDotsBeforeLastDot", "..x", "..x", "", false, "..x.qvl", "..x_key.txt"},
    PathCase{"DotDot", "/data/..", "/data/..", "", false, "/data/...qvl", "/data/.._key.txt"},
    PathCase{"LeadingDotThenExtension", "/data/.a.qvl", "/data/.a", ".qvl", true, "/data/.a", "/data/.a_key.txt"},
    PathCase{"DotInFolderOnly", "/data.d/notes", "/data.d/notes", "", false, "/data.d/notes.qvl", "/data.d/notes_key.txt"},
    PathCase{"Backslashes", "C:\\data\\a.txt.qvl", "C:\\data\\a.txt", ".qvl", true, "C:\\data\\a.txt", "C:\\data\\a.txt_key.txt"},
    PathCase{"DotInBackslashFolderOnly", "C:\\data.d\\notes", "C:\\data.d\\notes", "", false, "C:\\data.d\\notes.qvl", "C:\\data.d\\notes_key.txt"},
    PathCase{"MixedSeparators", "C:\\x.d/y.d\\.qvl", "C:\\x.d/y.d\\.qvl", "", false, "C:\\x.d/y.d\\.qvl.qvl", "C:\\x.d/y.d\\.qvl_key.txt"},
    PathCase{"DriveColonIsNoSeparator", "C:a.txt", "C:a", ".txt", false, "C:a.txt.qvl", "C:a_key.txt"},
    PathCase{"DriveColonBeforeDot", "C:.qvl", "C:", ".qvl", true, "C:", "C:_key.txt"},
    PathCase{"TrailingSlash", "/data/a.txt/", "/data/a.txt/", "", false, "/data/a.txt/.qvl", "/data/a.txt/_key.txt"},
    PathCase{"TrailingBackslash", "C:\\data.qvl\\", "C:\\data.qvl\\", "", false, "C:\\data.qvl\\.qvl", "C:\\data.qvl\\_key.txt"},
    PathCase{"NonAsciiNames", "/donn\xC3\xA9""es/\xC3\xA9t\xC3\xA9.txt.qvl", "/donn\xC3\xA9""es/\xC3\xA9t\xC3\xA9.txt", ".qvl", true, "/donn\xC3\xA9""es/\xC3\xA9t\xC3\xA9.txt", "/donn\xC3\xA9""es/\xC3\xA9t\xC3\xA9.txt_key.txt"},
    PathCase{"Empty", "", "", "", false, ".qvl", "_key.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where names ignore case (Windows), .QVL is what the system and its file types take for
// .qvl; elsewhere it is another name, and the file is encrypted.
INSTANTIATE_TEST_SUITE_P(LetterCase, PathRules, ::testing::ValuesIn(namesIgnoreCase()
    ? std::vector<PathCase>{
        PathCase{"CapitalsMeanDecryption", "C:\\data\\UP.TXT.QVL", "C:\\data\\UP.TXT", ".QVL", true, "C:\\data\\UP.TXT", "C:\\data\\UP.TXT_key.txt"},
        PathCase{"MixedCaseMeansDecryption", "a.Qvl", "a", ".Qvl", true, "a", "a_key.txt"}}
    : std::vector<PathCase>{
        PathCase{"CapitalsMeanEncryption", "/data/a.QVL", "/data/a", ".QVL", false, "/data/a.QVL.qvl", "/data/a_key.txt"},
        PathCase{"MixedCaseMeansEncryption", "a.Qvl", "a", ".Qvl", false, "a.Qvl.qvl", "a_key.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace vesquin
