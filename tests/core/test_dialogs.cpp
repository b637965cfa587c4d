/*
 * Tests the file dialog layer. makeDialogFilter turns "label|pattern" pairs into NUL-separated
 * form closed by two NULs. CommonDialogs fills a FileDialogInfo from a FakeDialog port that hands
 * out its scripted answers in order and records each request it was shown. QtFileDialog turns the
 * NUL form into name filters and adds a default extension.
 */
#include <gtest/gtest.h>

#include "CommonDialogs.h"
#include "Fakes.h"
#include "QtFileDialog.h"

using namespace std::string_literals;

TEST(MakeDialogFilter, BarsBecomeNulsAndTwoNulsEnd) {
    EXPECT_EQ(CommonDialogs::makeDialogFilter("A|*.a"), "A\0*.a\0\0"s);
    // Even an empty filter gets its two closing NULs.
    EXPECT_EQ(CommonDialogs::makeDialogFilter(""), "\0\0"s);
    EXPECT_EQ(CommonDialogs::makeDialogFilter("A|*.a|B|*.b;*.c"), "A\0*.a\0B\0*.b;*.c\0\0"s);
}

TEST(ShowDialog, RecordMapping) {
    zet::test::FakeDialog port;
    CommonDialogs dialogs(port);
    const std::string longPath = "/music/" + std::string(300, 'x') + ".mp3";
    // Each of the four dialog calls below takes the next answer in turn: a chosen file, an empty
    // answer for Cancel, an over-long path, then a save target. So shown and wasSave index 0 to 3
    // line up with those calls.
    port.answers = {"/music/a.mp3", "", longPath, "/lists/new.m3u"};

    // Title, filter, default extension and starting directory go in; fileName and fileTitle are
    // read back out.
    FileDialogInfo info{"Select Filename", "A|*.a|B|*.b", "mp3", "/start", "", ""};
    EXPECT_EQ(dialogs.showOpenDialog(info, 42), Module1::kTrue);
    EXPECT_EQ(info.fileName, "/music/a.mp3");
    // fileTitle is only the name part after the last separator.
    EXPECT_EQ(info.fileTitle, "a.mp3");
    const auto& ofn = port.shown.at(0);
    EXPECT_EQ(ofn.owner, 42u);
    EXPECT_EQ(ofn.filter, "A\0*.a\0B\0*.b\0\0"s);
    // Index 1 selects the first label and pattern pair.
    EXPECT_EQ(ofn.filterIndex, 1);
    EXPECT_EQ(ofn.initialDir, "/start");
    EXPECT_EQ(ofn.title, "Select Filename");
    EXPECT_EQ(ofn.defExt, "mp3");
    EXPECT_EQ(ofn.flags, 0u);
    EXPECT_FALSE(port.wasSave.at(0));

    // Cancel: false, and both answers empty.
    EXPECT_EQ(dialogs.showOpenDialog(info, 42), Module1::kFalse);
    EXPECT_EQ(info.fileName, "");
    EXPECT_EQ(info.fileTitle, "");

    // Paths longer than 254 characters come back whole.
    EXPECT_EQ(dialogs.showOpenDialog(info, 42), Module1::kTrue);
    EXPECT_EQ(info.fileName, longPath);

    // The save variant asks before replacing.
    EXPECT_EQ(dialogs.showSaveDialog(info, 0), Module1::kTrue);
    EXPECT_TRUE(port.wasSave.at(3));
    // Only the save variant sets the overwrite prompt; the open call above used no flags.
    EXPECT_EQ(port.shown.at(3).flags, zet::dialogs::kOverwritePrompt);
    EXPECT_EQ(info.fileName, "/lists/new.m3u");
}

TEST(QtFileDialog, NameFiltersFromTheRecord) {
    const auto filters = zet::dialogs::QtFileDialog::nameFilters(
        CommonDialogs::makeDialogFilter("Sound Files|*.mp3;*.wav|All files(*.*)|*.*"));
    // Semicolons between patterns become spaces, the label is kept as written, and *.* widens to
    // *.
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0].toStdString(), "Sound Files (*.mp3 *.wav)");
    EXPECT_EQ(filters[1].toStdString(), "All files(*.*) (*)");
    EXPECT_TRUE(zet::dialogs::QtFileDialog::nameFilters("").isEmpty());
    // A label with no pattern after it yields no filter at all.
    EXPECT_TRUE(zet::dialogs::QtFileDialog::nameFilters("odd\0"s).isEmpty());
}

TEST(QtFileDialog, DefaultExtensionOnlyForNamesWithout) {
    using zet::dialogs::QtFileDialog;
    const struct {
        const char *in, *ext, *out;
    } cases[] = {
        {"/l/list", "m3u", "/l/list.m3u"},   {"/l/list.m3u", "m3u", "/l/list.m3u"},
        {"/l/list.txt", "m3u", "/l/list.txt"}, {"/l.d/list", "m3u", "/l.d/list.m3u"},
        {"/l/list", "", "/l/list"},
    };
    // The extension is added only when the name part has no dot; a dot in a directory does not
    // count, and an empty extension changes nothing.
    for (const auto& c : cases) EXPECT_EQ(QtFileDialog::withDefaultExt(c.in, c.ext), c.out) << c.in;
}
