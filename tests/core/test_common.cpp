/*
 * Checks three small Module1 helpers against tables of inputs: trimAtNul keeps what comes before
 * the first NUL, isMciKind and isModKind sort paths into two families by extension in any letter
 * case, and toFlag turns a bool into -1 or 0.
 */
#include <gtest/gtest.h>

#include "Module1.h"

TEST(TrimAtNul, CutsAtTheFirstNul) {
    using namespace std::string_literals;
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"abc", "abc"}, {"abc\0def"s, "abc"}, {"\0abc"s, ""}, {"stopped\0\0\0"s, "stopped"},
    };
    for (const auto& c : cases) EXPECT_EQ(Module1::trimAtNul(c.in), c.out) << c.in;
}

// Only an exact extension on the last path part counts: no dot ("/m/mp3"), a dot in a directory
// ("/m.mp3/a") or a trailing space gives neither kind.
TEST(Kinds, ByUpperCasedExtension) {
    const struct {
        const char* path;
        bool mci, mod;
    } cases[] = {
        {"/m/a.mp3", true, false},   {"/m/a.MP3", true, false},  {"C:\\m\\a.Wav", true, false},
        {"/m/a.mid", true, false},   {"/m/a.midi", true, false}, {"/m/a.mp2", true, false},
        {"/m/a.mp1", true, false},   {"/m/a.mod", false, true},  {"/m/a.S3M", false, true},
        {"/m/a.it", false, true},    {"/m/a.xm", false, true},   {"/m/a.669", false, true},
        {"/m/a.umx", false, true},   {"/m/a.wow", false, true},  {"/m/a.m3u", false, false},
        {"/m/a.txt", false, false},  {"/m/mp3", false, false},   {"/m.mp3/a", false, false},
        {"", false, false},          {"/m/a.mp3 ", false, false},
        // The further kinds the sound device plays, and RMI, which it always played.
        {"/m/a.rmi", true, false},   {"/m/a.FLAC", true, false}, {"/m/a.ogg", true, false},
        {"/m/a.oga", true, false},   {"/m/a.opus", true, false}, {"/m/a.m4a", true, false},
        {"/m/a.aac", true, false},   {"/m/a.mp4", true, false},  {"C:\\m.flac\\a", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Module1::isMciKind(c.path), c.mci);
        EXPECT_EQ(Module1::isModKind(c.path), c.mod);
    }
}

TEST(Flags, AreMinusOneAndZero) {
    // True is -1, all bits set in two's complement, not 1.
    EXPECT_EQ(Module1::toFlag(true), -1);
    EXPECT_EQ(Module1::toFlag(false), 0);
}
