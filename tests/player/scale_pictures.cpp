// The window's pictures at high scale: the skin and the buttons drawn anew at 2x rather
// than blown up from 1x, and the time digits' strokes even at fractional scales.
// Qt reads QT_SCALE_FACTOR once, when the application starts, so each scale is grabbed by
// a child run of this program ("--grab FACTOR DIR"), which saves the whole window and the
// time label as the window system would show them; the tests (main thread only) judge
// those pictures.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

#include "PlayerFixture.h"

namespace {

QString self;  // this program, for the child runs

int grab(const QString& dir) {
    zet::test::PlayerFixture f;
    f.w->show();
    QApplication::processEvents();
    const bool ok = f.w->grab().toImage().save(dir + QStringLiteral("/window.png")) &&
                    f.w->playtime->grab().toImage().save(dir + QStringLiteral("/time.png"));
    return ok ? 0 : 1;
}

struct Shots {
    QImage window, time;
};

Shots shoot(const char* factor, const QTemporaryDir& dir) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QLatin1String(factor));
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    env.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(self, {QStringLiteral("--grab"), dir.path()});
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    return {QImage(dir.path() + QStringLiteral("/window.png")).convertToFormat(QImage::Format_RGB32),
            QImage(dir.path() + QStringLiteral("/time.png")).convertToFormat(QImage::Format_ARGB32)};
}

// A pixel differs when a channel is off by more than a rounding or compression error.
bool differs(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) > 6 || std::abs(qGreen(a) - qGreen(b)) > 6 ||
           std::abs(qBlue(a) - qBlue(b)) > 6;
}

TEST(ScalePictures, TwiceTheScaleIsDrawnAnewNotDoubled) {
    QTemporaryDir one, two;
    const Shots base = shoot("1", one);
    const Shots twice = shoot("2", two);
    ASSERT_EQ(base.window.size(), QSize(289, 191));
    ASSERT_EQ(twice.window.size(), QSize(578, 382));
    qint64 changed = 0;
    for (int y = 0; y < twice.window.height(); ++y)
        for (int x = 0; x < twice.window.width(); ++x)
            changed += differs(twice.window.pixel(x, y), base.window.pixel(x / 2, y / 2));
    const double share = double(changed) / (twice.window.width() * twice.window.height());
    EXPECT_GE(share, 0.10) << "only " << share * 100 << " % of the window differs from 1x doubled";
}

// The lit parts of the digits (white; their glow is a dim cyan) as rectangles: the
// segments touch one another only at corners, so each 4-connected patch is one stroke.
struct Patch {
    QRect box;
    int pixels = 0;
};

std::vector<Patch> litPatches(const QImage& image) {
    const auto lit = [&](int x, int y) { return qRed(image.pixel(x, y)) > 160 && qAlpha(image.pixel(x, y)) > 160; };
    std::vector<Patch> patches;
    std::vector<bool> seen(std::size_t(image.width() * image.height()));
    for (int y0 = 0; y0 < image.height(); ++y0)
        for (int x0 = 0; x0 < image.width(); ++x0) {
            if (seen[std::size_t(y0 * image.width() + x0)] || !lit(x0, y0)) continue;
            Patch patch;
            std::vector<QPoint> todo{{x0, y0}};
            seen[std::size_t(y0 * image.width() + x0)] = true;
            while (!todo.empty()) {
                const QPoint p = todo.back();
                todo.pop_back();
                patch.box |= QRect(p, QSize(1, 1));
                ++patch.pixels;
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (!image.rect().contains(q) || seen[std::size_t(q.y() * image.width() + q.x())] ||
                        !lit(q.x(), q.y()))
                        continue;
                    seen[std::size_t(q.y() * image.width() + q.x())] = true;
                    todo.push_back(q);
                }
            }
            patches.push_back(patch);
        }
    return patches;
}

class DigitStrokes : public ::testing::TestWithParam<const char*> {};

TEST_P(DigitStrokes, EveryStrokeHasOneWidthAndAllTheSame) {
    QTemporaryDir dir;
    const Shots shots = shoot(GetParam(), dir);
    const double factor = QString::fromLatin1(GetParam()).toDouble();
    ASSERT_EQ(shots.time.size(), QSize(qRound(49 * factor), qRound(17 * factor)));
    const std::vector<Patch> patches = litPatches(shots.time);
    // "00:00:00": six segments in each of six digits, two dots in each of two colons.
    ASSERT_EQ(patches.size(), 6u * 6 + 2 * 2);
    std::set<int> widths;
    for (const Patch& p : patches) {
        // A stroke is a whole rectangle: no pixel of it missing, so one width along it.
        EXPECT_EQ(p.pixels, p.box.width() * p.box.height()) << "ragged stroke at " << p.box.x() << "," << p.box.y();
        widths.insert(std::min(p.box.width(), p.box.height()));
    }
    EXPECT_EQ(widths.size(), 1u) << "strokes " << *widths.begin() << " to " << *widths.rbegin() << " px wide";
    EXPECT_EQ(*widths.begin(), std::max(1, qRound(factor))) << "strokes as wide as one pixel of the window";
}

INSTANTIATE_TEST_SUITE_P(Scales, DigitStrokes, ::testing::Values("1", "1.25", "1.5", "2"),
                         [](const auto& info) { return QString::fromLatin1(info.param).replace('.', '_').toStdString(); });

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--grab") {
        QStandardPaths::setTestModeEnabled(true);
        QApplication app(argc, argv);
        return grab(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    self = QCoreApplication::applicationFilePath();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
