#include "store/run_lock.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kelvara::store::RunLock;

namespace {

class RunLockTest : public TempDirTest {};

// One holder per archive and account, in this process and across processes; the system
// lets go when the holding process dies, however it dies.
TEST_F(RunLockTest, OneHolderPerAccountUntilItsProcessEnds)
{
    const fs::path archive = m_dir / "Kelvaralog.mdb";
    {
        auto first = RunLock::tryTake(archive, "100001");
        ASSERT_TRUE(first);
        EXPECT_FALSE(RunLock::tryTake(archive, "100001")) << "a second holder in one process";
        EXPECT_TRUE(RunLock::tryTake(archive, "100002")) << "another account";
        EXPECT_TRUE(RunLock::tryTake(m_dir / "other.mdb", "100001")) << "another archive";
    }
    EXPECT_TRUE(RunLock::tryTake(archive, "100001")) << "released with its holder";

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto held = RunLock::tryTake(archive, "100001");
        const char answer = held ? '1' : '0';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, '1');
    EXPECT_FALSE(RunLock::tryTake(archive, "100001")) << "held by the other process";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(RunLock::tryTake(archive, "100001")) << "the killed process let go";
    ::close(ready[0]);
    ::close(ready[1]);

    EXPECT_EQ(fs::status(RunLock::fileFor(archive, "100001")).permissions(), fs::perms(0600));
    // A service id that would climb out stays beside the archive.
    EXPECT_EQ(RunLock::fileFor(archive, "../../x").parent_path(), m_dir);
}

} // namespace
