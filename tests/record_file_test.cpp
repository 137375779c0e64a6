// Record files: six-byte records written, read and replaced on the disk.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/real6.h"
#include "common/record_file.h"
#include "support/e2e.h"

namespace bp {
namespace {

using test::ScratchDir;

// The runtime error code `action` raises, or 0 when it returns.
template <typename F>
int ErrorCodeOf(F action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return error.code;
  }
  return 0;
}

// Names in `dir` that start with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // A directory that can't be opened gives an empty list, the same result as one with no matching
  // names.
  if (d == nullptr) return names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test
    // that doesn't search the rest of the name.
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// GoogleTest builds a new fixture object for each test, so no test works in the `dir` object of
// another.
class RecordFileTest : public testing::Test {
 protected:
  ScratchDir dir;
  std::string Path(const std::string& name) const { return dir.File(name); }
  // `in` names a subdirectory of `dir`; empty means `dir` itself. The prefix is a dot, the
  // target's file name and a dot, so this finds only temporaries made for vahy.dat; for another
  // target call NamesStartingWith directly.
  std::vector<std::string> Temporaries(const std::string& in = "") const {
    return NamesStartingWith(in.empty() ? dir.path() : Path(in), ".vahy.dat.");
  }
};

TEST_F(RecordFileTest, WriteThenReadBackByteForByte) {
  RecordFile file(Path("data.dat"), Where::kDataDat);
  file.Create();
  for (double v : {1.0, -1.0, 0.5, 100.0, 0.1, -0.0}) file.Write(v);
  file.Close();
  // The length 36 (six records of six bytes) must be given: without it the string would end at the
  // first zero byte, after the single byte 81.
  EXPECT_EQ(dir.Read("data.dat"), std::string("\x81\0\0\0\0\0"
                                               "\x81\0\0\0\0\x80"
                                               "\x80\0\0\0\0\0"
                                               "\x87\0\0\0\0\x48"
                                               "\x7D\xCD\xCC\xCC\xCC\x4C"
                                               "\0\0\0\0\0\0",
                                               36));
  file.OpenForReading();
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.Read(), 1.0);
  EXPECT_EQ(file.Read(), -1.0);
  double two[2];
  // The batch continues where the single reads stopped, so it takes the third and fourth records.
  file.Read(two, 2);
  EXPECT_EQ(two[0], 0.5);
  EXPECT_EQ(two[1], 100.0);
  // 0.1 has no exact 40-bit significand, so what comes back is its rounded value and not the
  // double 0.1.
  EXPECT_EQ(file.Read(), RoundToReal6Precision(0.1));
  EXPECT_FALSE(file.AtEnd());
  const double zero = file.Read();
  EXPECT_EQ(zero, 0.0);
  // -0.0 == 0.0 holds, so the comparison above can't tell the signs apart; this line shows that
  // the sign of the written -0.0 is gone.
  EXPECT_FALSE(std::signbit(zero));
  EXPECT_TRUE(file.AtEnd());
  file.Close();
}

TEST_F(RecordFileTest, WritesAreRoundedToSixBytesAndOverflowIs205) {
  RecordFile file(Path("data.dat"), Where::kDataDat);
  file.Create();
  file.Write(1.0 + 0x1p-40);  // half a unit: rounds away from zero
  try {
    file.Write(1e39);
    FAIL() << "no overflow";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code, 205);
    // An overflow is reported as arithmetic, not under the kDataDat given to the constructor.
    // Failures to open or read do carry the constructor's place.
    EXPECT_EQ(error.place.where, Where::kArithmetic);
  }
  file.Close();
  file.OpenForReading();
  EXPECT_EQ(file.Read(), 1.0 + 0x1p-39);
  EXPECT_TRUE(file.AtEnd());  // the overflowing value wrote nothing
}

TEST_F(RecordFileTest, ReadingPastTheEndIs100) {
  dir.Write("data.dat", std::string(13, '\x81'));  // two whole records and a byte
  // The place differs from the path's name on purpose of the check below: the error's `where` must
  // come from this argument, not from the path.
  RecordFile file(Path("data.dat"), Where::kDataTestDat);
  file.OpenForReading();
  double two[2];
  file.Read(two, 2);
  // Two records use 12 of the 13 bytes. The byte left over is no whole record, so it already
  // counts as the end.
  EXPECT_TRUE(file.AtEnd());
  try {
    file.Read();
    FAIL() << "read past the end";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code, 100);
    EXPECT_EQ(error.place.where, Where::kDataTestDat);
    EXPECT_EQ(error.place.what, What::kRead);
  }
  // A batch that runs past the end fails as a whole.
  file.OpenForReading();
  double three[3];
  // Three records need 18 bytes and the file has 13.
  EXPECT_EQ(ErrorCodeOf([&] { file.Read(three, 3); }), 100);
}

TEST_F(RecordFileTest, EmptyFileIsAtEndAtOnce) {
  dir.Write("data.dat", "");
  RecordFile file(Path("data.dat"), Where::kDataDat);
  file.OpenForReading();
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(ErrorCodeOf([&] { file.Read(); }), 100);
  file.Close();
}

TEST_F(RecordFileTest, OpeningAMissingFileIs2) {
  RecordFile file(Path("vahy.dat"), Where::kVahyDat);
  try {
    file.OpenForReading();
    FAIL() << "opened a missing file";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.place.where, Where::kVahyDat);
    EXPECT_EQ(error.place.what, What::kOpenRead);
  }
  EXPECT_FALSE(dir.Exists("vahy.dat"));  // opening creates nothing
}

TEST_F(RecordFileTest, OpeningADirectoryIs5) {
  // Something does exist under the name here, so the code differs from the 2 of a missing file.
  ASSERT_EQ(::mkdir(Path("vahy.dat").c_str(), 0755), 0);
  RecordFile file(Path("vahy.dat"), Where::kVahyDat);
  EXPECT_EQ(ErrorCodeOf([&] { file.OpenForReading(); }), 5);
}

TEST_F(RecordFileTest, OpenAgainStartsAtRecordZero) {
  dir.Write("data.dat", test::Records({1.0, 2.0, 3.0}));
  RecordFile file(Path("data.dat"), Where::kDataDat);
  file.OpenForReading();
  EXPECT_EQ(file.Read(), 1.0);
  EXPECT_EQ(file.Read(), 2.0);
  // Opening again without Close is allowed and drops the old position: the next read gives 1.0,
  // not 3.0.
  file.OpenForReading();
  EXPECT_EQ(file.Read(), 1.0);
}

TEST_F(RecordFileTest, CreateEmptiesAnOpenFileAndOpenSeesWhatWasWritten) {
  dir.Write("data.dat", test::Records({1.0, 2.0, 3.0}));
  RecordFile file(Path("data.dat"), Where::kDataDat);
  file.OpenForReading();
  EXPECT_EQ(file.Read(), 1.0);
  file.Create();  // closes the open file first
  file.Write(7.0);
  file.OpenForReading();  // closes the file being written first
  EXPECT_EQ(file.Read(), 7.0);
  // One record was written over a file of three. Being at the end after it shows that the old 2.0
  // and 3.0 are gone.
  EXPECT_TRUE(file.AtEnd());
  file.Close();
  file.Close();  // closing a closed file does nothing
  EXPECT_EQ(test::ParseRecords(dir.Read("data.dat")), std::vector<double>{7.0});
}

TEST_F(RecordFileTest, ManyRecordsRoundTrip) {
  std::vector<double> values;
  // Rounded beforehand, so that the values read back can be compared exactly; most sevenths don't
  // fit in 40 bits.
  for (int r = 0; r < 30000; ++r) values.push_back(RoundToReal6Precision((r - 15000) / 7.0));
  {
    RecordFile file(Path("data.dat"), Where::kDataDat);
    file.Create();
    for (double v : values) file.Write(v);
    file.Close();
  }
  EXPECT_EQ(dir.Read("data.dat").size(), 6u * values.size());
  for (int pass = 0; pass < 2; ++pass) {  // each epoch reads from record 0 again
    RecordFile file(Path("data.dat"), Where::kDataDat);
    file.OpenForReading();
    std::vector<double> back(values.size());
    std::size_t r = 0;
    for (; r < 1000; ++r) back[r] = file.Read();
    // Single and batch reads share one position: 1000 single reads, 20000 in one batch, then 9000
    // single ones up to the end make 30000.
    file.Read(back.data() + r, 20000);
    r += 20000;
    while (!file.AtEnd()) back[r++] = file.Read();
    EXPECT_EQ(r, values.size());
    EXPECT_EQ(back, values);
  }
}

TEST_F(RecordFileTest, RecordsWrittenBeforeAFailureAreKept) {
  {
    RecordFile file(Path("data.dat"), Where::kDataDat);
    file.Create();
    file.Write(1.0);
    file.Write(2.0);
    // The run ends here with an error: the object goes without Close.
  }
  // Checked after the inner block, once the destructor has run. A file opened with Create keeps
  // its records without Close, unlike one opened with CreateReplacing, whose records are then
  // dropped.
  EXPECT_EQ(test::ParseRecords(dir.Read("data.dat")), (std::vector<double>{1.0, 2.0}));
}

// ---- read-only ----

// A file that may only be read, in a folder that may not be written, by a
// user who may not write it: read whole, from record 0 again after Rewind.
TEST_F(RecordFileTest, ReadOnlyNeedsNoWriteAccess) {
  std::vector<double> values;
  for (int r = 0; r < 20000; ++r) values.push_back(r * 0.25);
  dir.Write("data.dat", test::Records(values));
  ASSERT_EQ(::chmod(Path("data.dat").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As an unprivileged user, where the tests run as root.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    int outcome = 0;
    try {
      RecordFile file(Path("data.dat"), Where::kDataDat);
      if (ErrorCodeOf([&] { file.OpenForReading(); }) != 5) outcome = 4;  // read and write: refused
      const int fd = ::open(Path("data.dat").c_str(), O_RDONLY);
      file.OpenReadOnly(fd);
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> back(values.size());
        file.Read(back.data(), back.size());
        if (back != values || !file.AtEnd()) outcome = 5;
        file.Rewind();
      }
      file.CheckSize();
      file.Close();
    } catch (const RuntimeError&) {
      outcome = 6;
    }
    ::_exit(outcome);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file read through its mapping and cut short under the reader: reading
// a page that is gone is 100 at the read, and a file cut within its last
// page (whose rest a mapping reads as zeros) is 100 at the check after
// the pass.
TEST_F(RecordFileTest, ReadOnlyFileCutShortIs100) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t records = static_cast<std::size_t>(3 * page / 6);
  dir.Write("data.dat", test::Records(std::vector<double>(records, 1.5)));
  for (const off_t cut : {static_cast<off_t>(page), static_cast<off_t>(3 * page - 6)}) {
    dir.Write("data.dat", test::Records(std::vector<double>(records, 1.5)));
    RecordFile file(Path("data.dat"), Where::kDataTestDat);
    file.OpenReadOnly(::open(Path("data.dat").c_str(), O_RDONLY));
    ASSERT_NE(file.MappingFault(), nullptr);
    EXPECT_EQ(file.Read(), 1.5);
    ASSERT_EQ(::truncate(Path("data.dat").c_str(), cut), 0);
    std::vector<double> rest(records - 1);
    try {
      file.Read(rest.data(), rest.size());
      file.CheckSize();
      FAIL() << "cut to " << cut << " bytes";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.code, 100);
      EXPECT_EQ(error.place.where, Where::kDataTestDat);
    }
  }
}

// ---- replacing the weights file ----

TEST_F(RecordFileTest, ReplacingWritesUnderATemporaryNameUntilClose) {
  const std::string old = test::Records({5.0, 6.0});
  dir.Write("vahy.dat", old);
  // 0640 differs from the 0644 that a new file gets under umask 022, so the mode check at the end
  // can tell a kept mode from a default one.
  ASSERT_EQ(::chmod(Path("vahy.dat").c_str(), 0640), 0);
  RecordFile file(Path("vahy.dat"), Where::kVahyDat);
  file.OpenForReading();  // as the driver leaves it
  EXPECT_EQ(file.Read(), 5.0);
  file.CreateReplacing();
  file.Write(1.0);
  file.Write(-0.5);
  // Before Close, a reader of vahy.dat still sees the complete old contents; the new records are
  // only in the temporary file.
  EXPECT_EQ(dir.Read("vahy.dat"), old);
  EXPECT_EQ(Temporaries().size(), 1u);
  file.Close();
  EXPECT_EQ(test::ParseRecords(dir.Read("vahy.dat")), (std::vector<double>{1.0, -0.5}));
  EXPECT_TRUE(Temporaries().empty());
  struct stat info;
  ASSERT_EQ(::stat(Path("vahy.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // the old file's permission bits
}

TEST_F(RecordFileTest, ReplacingAMissingFileCreatesIt) {
  // The umask belongs to the whole process, so it is fixed here to make the mode predictable (0666
  // without 022 is 0644) and put back before the assertions, which may leave the test early.
  const mode_t mask = ::umask(022);
  {
    RecordFile file(Path("vahy.dat"), Where::kVahyDat);
    file.CreateReplacing();
    file.Write(3.0);
    file.Close();
  }
  ::umask(mask);
  EXPECT_EQ(test::ParseRecords(dir.Read("vahy.dat")), std::vector<double>{3.0});
  EXPECT_TRUE(Temporaries().empty());
  struct stat info;
  ASSERT_EQ(::stat(Path("vahy.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(RecordFileTest, AFailureWhileReplacingLeavesTheOldFile) {
  const std::string old = test::Records({5.0, 6.0, 7.0});
  dir.Write("vahy.dat", old);
  int code = 0;
  try {
    // Declared inside the try block, so unwinding destroys the object before the handler runs, and
    // the checks below see the directory as the destructor left it.
    RecordFile file(Path("vahy.dat"), Where::kVahyDat);
    file.CreateReplacing();
    // 20000 records are 120000 bytes.
    for (int r = 0; r < 20000; ++r) file.Write(r);  // more than one write block
    file.Write(1e39);  // overflow ends the run; the object goes without Close
  } catch (const RuntimeError& error) {
    code = error.code;
  }
  EXPECT_EQ(code, 205);
  EXPECT_EQ(dir.Read("vahy.dat"), old);
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(RecordFileTest, ReplacingThroughASymbolicLinkKeepsTheLink) {
  ASSERT_EQ(::mkdir(Path("keep").c_str(), 0755), 0);
  dir.Write("keep/weights.bin", test::Records({5.0}));
  // A relative link target is resolved from the directory that holds the link, so this leads to
  // keep/weights.bin inside `dir`.
  ASSERT_EQ(::symlink("keep/weights.bin", Path("vahy.dat").c_str()), 0);
  {
    RecordFile file(Path("vahy.dat"), Where::kVahyDat);
    file.CreateReplacing();
    file.Write(2.0);
    // The temporary file lies next to the file the link leads to.
    EXPECT_EQ(NamesStartingWith(Path("keep"), ".weights.bin.").size(), 1u);
    EXPECT_TRUE(Temporaries().empty());
    file.Close();
  }
  struct stat info;
  // lstat describes the link itself; stat would follow it and report the regular file, hiding
  // whether the link had been replaced.
  ASSERT_EQ(::lstat(Path("vahy.dat").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(test::ParseRecords(dir.Read("keep/weights.bin")), std::vector<double>{2.0});
  EXPECT_TRUE(NamesStartingWith(Path("keep"), ".weights.bin.").empty());
}

TEST_F(RecordFileTest, ReplacingThroughADanglingLinkCreatesItsTarget) {
  // target.bin doesn't exist yet, so there is no old file to replace: the link must still be
  // followed to find where the new one belongs.
  ASSERT_EQ(::symlink("target.bin", Path("vahy.dat").c_str()), 0);
  {
    RecordFile file(Path("vahy.dat"), Where::kVahyDat);
    file.CreateReplacing();
    file.Write(4.0);
    file.Close();
  }
  struct stat info;
  ASSERT_EQ(::lstat(Path("vahy.dat").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(test::ParseRecords(dir.Read("target.bin")), std::vector<double>{4.0});
}

}  // namespace
}  // namespace bp
