/*
 * Checks the compression of files through WOF and through compact.exe, and the mapping of Windows
 * codes to fixed errors that callers can compare with Is. Results depend on the system, so a test
 * that expects a failure skips itself where the operation works. Some tests change state of the
 * whole process, namely the seam, the environment or the current folder, and must put it back.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/compress.h"
#include "platform/errors.h"
#include "platform/seam.h"
#include "testutil.h"

#include <filesystem>

#include "core/files.h"

using namespace platform;

TEST(Compress, MapErrTurnsWindowsCodesIntoFixedErrors) {
    struct Case {
        uint32_t code;
        const core::Error* want;
    };
    // A sharing violation (32) and a lock violation (33) both mean that another process holds the
    // file, so they share one error.
    const Case cases[] = {
        {5, &ErrAccessDenied()},    {32, &ErrInUse()},          {33, &ErrInUse()},
        {342, &ErrNotCompressed()}, {344, &ErrNotBeneficial()},
    };
    for (const auto& c : cases) {
        core::Error mapped = mapErr(WinError(c.code));
        EXPECT_TRUE(mapped.Is(*c.want)) << c.code << ": " << mapped.Message();
        // Also through a wrapping.
        EXPECT_TRUE(mapErr(core::Error::Wrap("open", WinError(c.code))).Is(*c.want)) << c.code;
    }
    // Code 2 is not in the table and must pass through with its system code intact; so must an
    // error that carries no code.
    core::Error other = WinError(2);
    core::Error kept = mapErr(other);
    EXPECT_TRUE(kept.Is(other));
    EXPECT_EQ(kept.SysCode(), 2u);
    EXPECT_EQ(mapErr(core::Error::New("plain")).Message(), "plain");
}

TEST(Compress, FixedErrorTexts) {
    EXPECT_EQ(ErrInUse().Message(), "file is in use by another process");
    EXPECT_EQ(ErrAccessDenied().Message(), "access denied");
    EXPECT_EQ(ErrNotBeneficial().Message(), "compression not beneficial");
    EXPECT_EQ(ErrNotCompressed().Message(), "file is not WOF-compressed");
    EXPECT_EQ(ErrPathTooLong().Message(), "path too long for the Recycle Bin");
    EXPECT_EQ(ErrUnsupported().Message(), "not supported on this platform");
}

TEST(Compress, AlgorithmNamesForCompact) {
    // The numbers are the WOF algorithm values and do not follow strength: lzx is 1, between two
    // xpress sizes. A value outside 0 to 3 gives an empty name.
    EXPECT_EQ(compactAlgorithmName(0), "xpress4k");
    EXPECT_EQ(compactAlgorithmName(1), "lzx");
    EXPECT_EQ(compactAlgorithmName(2), "xpress8k");
    EXPECT_EQ(compactAlgorithmName(3), "xpress16k");
    EXPECT_EQ(compactAlgorithmName(4), "");
    EXPECT_EQ(compactAlgorithmName(-1), "");
}

// Wine has no WOF provider: the control fails, and the failure comes back as
// an error with the file left as it was.
TEST(Compress, WofFailsCleanlyWithoutAProvider) {
    testutil::TempDir dir;
    // A long run of one letter compresses well, so a system with a provider succeeds here and the
    // test skips instead of failing.
    std::string file = dir.WriteFile("a.txt", std::string(100000, 'a'));
    auto st = WofCompress(file, kWofLZX);
    if (st) GTEST_SKIP() << "this system compresses files";
    EXPECT_FALSE(st.error().Message().empty());
    EXPECT_EQ(testutil::ReadAll(file), std::string(100000, 'a'));
    EXPECT_FALSE(WofDecompress(file));
}

TEST(Compress, MissingFileIsAWindowsError) {
    testutil::TempDir dir;
    auto st = WofCompress(dir.Join("missing.bin"), kWofLZX);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().SysCode(), kErrorFileNotFound);
    // Opening alone gives the same code as WofCompress above, so the cause reaches the caller
    // unchanged.
    auto handle = openForWof(dir.Join("missing.bin"), false);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().SysCode(), kErrorFileNotFound);
}

TEST(Compress, FileOpenElsewhereWithoutSharingIsInUse) {
    testutil::TempDir dir;
    std::string file = dir.WriteFile("held.bin", "data");
    auto writer = openForWof(file, true);  // shares reading only
    ASSERT_TRUE(writer);
    // Asks for the same access while the first handle is still open, so Windows refuses it and the
    // refusal must arrive as the mapped error.
    auto second = openForWof(file, true);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(ErrInUse())) << second.error().Message();
    // Closed by hand before dir goes out of scope, because the folder cannot be removed while its
    // file is held open.
    closeWofHandle(*writer);
}

TEST(Compress, CompactFailureNamesTheProgram) {
    testutil::TempDir dir;
    std::string file = dir.WriteFile("a.txt", "x");
    auto st = compactExe(file, kWofLZX);
    if (st) GTEST_SKIP() << "compact.exe exists here";
    EXPECT_EQ(st.error().Message().rfind("compact.exe: ", 0), 0u) << st.error().Message();
}

TEST(Compress, CompactFailureCarriesItsStatusAndOutput) {
    testutil::TempDir dir;
    std::string record = dir.Join("args.txt");
    // The output has a leading blank and a trailing line end; both must be gone from the error
    // text, which joins program, status and output with single blanks.
    auto fake =
        testutil::FakeProgram(dir.Join("sys"), "compact.exe",
                              "record " + record + "\nout  Access is denied.\\r\\n\nexit 5\n");
    auto seam = std::make_shared<platform::Seam>();
    seam->system_program = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "compact.exe") return fake;
        return std::nullopt;
    };
    platform::SetSeamForTests(seam);
    std::string file = dir.WriteFile("a b.txt", "x");
    auto st = compactExe(file, kWofXpress8K);
    // Cleared before the checks, because its lambda refers to the local fake and a failed ASSERT
    // would leave it installed for later tests.
    platform::SetSeamForTests(nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "compact.exe: exit status 5 Access is denied.");
    auto lines = core::Split(testutil::ReadAll(record), "\n");
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 6),
              (std::vector<std::string>{"/c", "/exe:xpress8k", "/i", "/q", file}));
}

// The compact program comes from the system folder only: a "compact.exe"
// planted in the current folder (here this test program under that name,
// told to run no test, so it ends at once with success) is never started,
// least of all by an elevated copy of the program.
TEST(CompactExe, IgnoresAProgramPlantedInTheCurrentFolder) {
    testutil::TempDir dir;
    std::error_code ec;
    std::filesystem::copy_file(core::PathFromUtf8(::testing::internal::GetArgvs()[0]),
                               core::PathFromUtf8(dir.Join("compact.exe")), ec);
    ASSERT_FALSE(ec) << ec.message();
    // The copy would inherit this filter and end with status 0, so a started copy would show up as
    // success in st.
    testutil::ScopedEnv noTests("GTEST_FILTER", "NoSuchTest.*");
    std::string target = dir.WriteFile("data.bin", "data");
    auto before = std::filesystem::current_path();
    std::filesystem::current_path(core::PathFromUtf8(dir.Path()), ec);
    ASSERT_FALSE(ec) << dir.Path() << ": " << ec.message();
    auto st = compactExe(target, kWofLZX);
    // Restored before dir is destroyed, since Windows does not remove a folder that is the current
    // one of a process.
    std::filesystem::current_path(before, ec);
    EXPECT_FALSE(st);
}
