// The staged set of an update and its move into place: whatever stopped the
// moves, a start finds the old set whole or finishes the new one, before
// any module is loaded.

#include "core/ProcessGuard.h"
#include "service/UpdateStaging.h"
#include "service/UpdateStatement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvan;

namespace {

// A program folder with the old set in place. The content of each file is its generation and its
// name, such as "old Korvan", so set() can tell from the bytes alone which files were moved. The
// second directory keeps the running lock out of the folder under test.
struct ProgramFolder {
    QTemporaryDir dir;
    QTemporaryDir user;
    // Built from user, so it has to stay declared after it: members are initialised in declaration
    // order.
    QString lock = RunningLockFile(user.filePath(QStringLiteral("Korvan")));

    ProgramFolder() {
        for (const QString& name : UpdateSetNames())
            put(name, "old " + name.toUtf8());
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    void put(const QString& name, const QByteArray& bytes) const {
        // Opening does not create a missing parent folder. A failed assertion leaves put() alone;
        // the caller carries on with the file unwritten.
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The new set staged, and marked complete when asked.
    void stage(bool complete) const {
        // Has to come first: put() can't write into Korvan.update until the folder exists.
        PrepareStagingFolder(dir.path());
        for (const QString& name : UpdateSetNames())
            put(QStringLiteral("Korvan.update/") + name, "new " + name.toUtf8());
        if (complete)
            MarkStagedSetComplete(dir.path());
    }
    // "old"/"new" for each file of the set as it is in place.
    QStringList set() const {
        QStringList out;
        // Takes the first word: "new korvan-cli" gives "new". A missing file reads as empty, which
        // matches neither kOld nor kNew.
        for (const QString& name : UpdateSetNames())
            out << QString::fromUtf8(read(name)).section(QLatin1Char(' '), 0, 0);
        return out;
    }
};

const QStringList kOld{"old", "old", "old", "old"};
const QStringList kNew{"new", "new", "new", "new"};

} // namespace

TEST(UpdateStaging, AStartFindsTheOldSetWholeOrFinishesTheNewOne) {
    struct Case {
        const char* name;
        std::function<void(const ProgramFolder&)> interrupted; // the state a start finds
        QStringList set;                                       // in place afterwards
        // True where this very start moves the program. If the program was already moved before
        // the start, it is false although the new set ends up in place.
        bool programReplaced;
    } cases[] = {
        {"nothing staged", [](const ProgramFolder&) {}, kOld, false},
        {"killed while downloading: staged without its mark",
         [](const ProgramFolder& f) { f.stage(false); }, kOld, false},
        {"killed before the first move: complete and staged",
         [](const ProgramFolder& f) { f.stage(true); }, kNew, true},
        {"killed after the program moved",
         [](const ProgramFolder& f) {
             f.stage(true);
             // QFile::rename does not overwrite an existing file, so the old one has to go first.
             ASSERT_TRUE(QFile::remove(f.path("Korvan")));
             ASSERT_TRUE(QFile::rename(f.path("Korvan.update/Korvan"), f.path("Korvan")));
         },
         kNew, false},
        {"killed after the program and one module moved",
         [](const ProgramFolder& f) {
             f.stage(true);
             for (const QString name : {"Korvan", "korvan-webengine.so"}) {
                 ASSERT_TRUE(QFile::remove(f.path(name)));
                 ASSERT_TRUE(QFile::rename(f.path("Korvan.update/" + name), f.path(name)));
             }
         },
         kNew, false},
        {"killed after every move, before the folder went",
         [](const ProgramFolder& f) {
             // After the loop the folder holds the mark but no file of the set, so removing the
             // folder is what is left to do.
             f.stage(true);
             for (const QString& name : UpdateSetNames()) {
                 ASSERT_TRUE(QFile::remove(f.path(name)));
                 ASSERT_TRUE(QFile::rename(f.path("Korvan.update/" + name), f.path(name)));
             }
         },
         kNew, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder f;
        c.interrupted(f);
        const RollForwardResult r = RollForwardAtStart(f.dir.path(), f.lock);
        EXPECT_EQ(r.error, QString());
        EXPECT_EQ(f.set(), c.set);
        EXPECT_EQ(r.programReplaced, c.programReplaced);
        // Holds for the unmarked set too: the leftovers of a broken download are dropped, not kept
        // for a later start.
        EXPECT_FALSE(QFileInfo::exists(f.path("Korvan.update")));
        // The program and the modules keep the modes they were staged with.
        if (c.programReplaced) {
            // put() creates files without an execute bit, so the bit seen here was set by the
            // service's own calls.
            EXPECT_TRUE(QFileInfo(f.path("Korvan")).isExecutable());
        }
    }
}

TEST(UpdateStaging, NothingMovesWhileACopyRunsOrWhenTheFolderIsNotTheUsersOwn) {
    {
        SCOPED_TRACE("a copy runs: its hand-over will start the program again");
        ProgramFolder f;
        f.stage(true);
        QString why;
        // Holding the lock stands in for the running copy; the descriptor is kept open across the
        // first roll-forward.
        const int running = TryTakeRunningLock(f.lock, &why);
        ASSERT_GE(running, 0) << why.toStdString();
        const RollForwardResult r = RollForwardAtStart(f.dir.path(), f.lock);
        EXPECT_EQ(r.error, QString());
        EXPECT_EQ(f.set(), kOld);
        // The mark has to survive the refusal, or the next start would take the set for an
        // unfinished download and drop it.
        EXPECT_TRUE(QFileInfo::exists(f.path("Korvan.update/complete")));
        ::close(running);
        // Closing the descriptor released the lock, so the same call on the same folder now
        // finishes the move.
        EXPECT_TRUE(RollForwardAtStart(f.dir.path(), f.lock).programReplaced);
        EXPECT_EQ(f.set(), kNew);
    }
    {
        SCOPED_TRACE("a staging folder others may write to");
        ProgramFolder f;
        f.stage(true);
        // Done after staging, so the set is complete and marked and the folder's mode is the one
        // thing that can stop the move.
        ASSERT_EQ(::chmod(QFile::encodeName(f.path("Korvan.update")).constData(), 0777), 0);
        const RollForwardResult r = RollForwardAtStart(f.dir.path(), f.lock);
        EXPECT_TRUE(r.error.contains(f.path("Korvan.update"))) << r.error.toStdString();
        EXPECT_FALSE(r.programReplaced);
        EXPECT_EQ(f.set(), kOld);
    }
}
