/*
 * Follows real descriptors through UniqueFd and asks the system whether each is still open. Moves,
 * a self-move among them, keep the descriptor open until its last owner ends, while release hands
 * it to the caller, who must close it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mendly/platform/unique_handle.h"

namespace mendly::platform {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFdTest, ClosesExactlyOnceWhateverPathOwnershipTakes) {
  const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first{raw};
    UniqueFd second{std::move(first)};
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    third = std::move(third);  // self-move keeps the descriptor
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  UniqueFd reset{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  const int old = reset.get();
  // The new descriptor is opened while the old one is still held, so the two numbers differ and
  // the old one can be tested for being closed.
  reset.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_NE(reset.get(), -1);
  EXPECT_FALSE(is_open(old) && old != reset.get());

  UniqueFd released{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  const int kept = released.release();
  EXPECT_FALSE(released);
  EXPECT_TRUE(is_open(kept));
  ::close(kept);

  UniqueFd out{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  const int before = out.get();
  int* slot = out.put();
  EXPECT_EQ(*slot, -1);
  EXPECT_FALSE(is_open(before));
}

}  // namespace
}  // namespace mendly::platform
