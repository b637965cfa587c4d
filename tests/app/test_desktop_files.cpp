// The files the desktop reads agree with the program: the entry MPRIS names exists, and
// it and the AppStream description list exactly the MIME types the player announces.
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include "FileKinds.h"
#include "Mpris.h"

namespace {

QString read(const QString& name) {
    QFile f(QStringLiteral(ZET_DATA_DIR "/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(DesktopFiles, AgreeWithTheProgram) {
    const QString id = QString::fromLatin1(zet::app::kDesktopEntry);
    const QString desktop = read(id + ".desktop");
    ASSERT_FALSE(desktop.isEmpty());
    QStringList entryTypes = QRegularExpression(QStringLiteral("^MimeType=(.*);$"), QRegularExpression::MultilineOption)
                                 .match(desktop).captured(1).split(u';');
    QStringList announced = zet::player::openableMimeTypes();
    announced.sort();
    entryTypes.sort();
    EXPECT_EQ(entryTypes, announced);
    EXPECT_TRUE(desktop.contains(QStringLiteral("\nExec=zet %F\n")));
    // The window's class (the program's name) matches the entry, so docks find its icon.
    EXPECT_TRUE(desktop.contains(QStringLiteral("\nStartupWMClass=zet\n")));

    const QString metainfo = read(id + ".metainfo.xml");
    EXPECT_TRUE(metainfo.contains("<id>" + id + "</id>"));
    EXPECT_TRUE(metainfo.contains("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"));
    QStringList provided;
    for (const auto& m : QRegularExpression(QStringLiteral("<mediatype>([^<]+)</mediatype>")).globalMatch(metainfo))
        provided << m.captured(1);
    provided.sort();
    EXPECT_EQ(provided, announced);
}

}  // namespace
