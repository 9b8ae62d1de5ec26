#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "Exceptions.h"
#include "FileWrite.h"
#include "FixtureTree.h"

namespace foldwise {
namespace {

using test::TempTree;

// Reads `fd` (opened without waiting) until every writer has gone, or
// until `limit` bytes have come; closes it.
std::string ReadAndClose(int fd, size_t limit) {
  std::string got;
  char buffer[4096];
  while (got.size() < limit) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      break;
    }
  }
  close(fd);
  return got;
}

// Writing to a FIFO: no reader fails at once instead of waiting in open();
// a reader gets everything, also past what the pipe holds at a time; a
// reader that goes away fails the write and does not end the program.
TEST(WriteWholeFileTest, FifoWithAndWithoutAReader) {
  TempTree tree;
  const std::string fifo = tree.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  try {
    WriteWholeFile(fifo, "lines\r\n");
    ADD_FAILURE() << "a FIFO without a reader was written";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + fifo);
  }

  const std::string text(1 << 20, 'x');
  struct Case {
    const char* label;
    size_t readerTakes;  // before it closes the FIFO
    bool stored;
  };
  const Case cases[] = {{"reader takes all", text.size() + 1, true}, {"reader goes away", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string got;
    std::thread reading([&] { got = ReadAndClose(reader, c.readerTakes); });
    bool stored = true;
    try {
      WriteWholeFile(fifo, text);
    } catch (const EWriteError& e) {
      stored = false;
      EXPECT_EQ(e.Message(), "Stream write error");
    }
    reading.join();
    EXPECT_EQ(stored, c.stored);
    if (c.stored) {
      EXPECT_EQ(got, text);
    }
  }
}

}  // namespace
}  // namespace foldwise
