// The access list a new file gets from its folder's default list, on lists
// in their stored form; where the system takes default lists, each case is
// also made by the system itself.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "common/acl_list.h"
#include "common/common.h"
#include "tests/support.h"

namespace {

// One entry of a list: its tag, its rights (rwx as 4, 2, 1) and, for a
// named user or group, its id.
struct acl_entry {
  int32_t tag;
  int32_t rights;
  uint32_t id = no_id;
  static constexpr uint32_t no_id = 0xFFFFFFFF;  // what the system stores for the others
};

// A list in its stored form.
bytes stored(const std::vector<acl_entry>& entries) {
  bytes list(static_cast<size_t>(acl_header_size) + entries.size() * acl_entry_size);
  put_le32(list.data(), acl_version);
  uint8_t* at = list.data() + acl_header_size;
  for (const acl_entry& e : entries) {
    put_le16(at, e.tag);
    put_le16(at + acl_rights_offset, e.rights);
    put_le32(at + acl_id_offset, static_cast<int32_t>(e.id));
    at += acl_entry_size;
  }
  return list;
}

constexpr uint32_t named = 1234;  // a user or group id of a named entry

struct acl_case {
  const char* what;
  std::vector<acl_entry> folder_default;
  uint32_t mode;  // the bits the create asks for
  std::vector<acl_entry> file_access;
};

// Owner, group, mask and others, as tags in the stored order.
constexpr int32_t owner = acl_tag_owner;
constexpr int32_t user = acl_tag_named_user;
constexpr int32_t group = acl_tag_group;
constexpr int32_t named_group = acl_tag_named_group;
constexpr int32_t mask = acl_tag_mask;
constexpr int32_t others = acl_tag_others;

const std::vector<acl_case>& acl_cases() {
  static const std::vector<acl_case> cases = {
      {"the three base entries, no mask: the group's rights are cut",
       {{owner, 7}, {group, 7}, {others, 7}},
       0666,
       {{owner, 6}, {group, 6}, {others, 6}}},
      {"a mask: it is cut, and the group entry is left as it is",
       {{owner, 6}, {group, 5}, {mask, 7}, {others, 4}},
       0666,
       {{owner, 6}, {group, 5}, {mask, 6}, {others, 4}}},
      {"named entries stay whole, limited by the cut mask",
       {{owner, 7}, {user, 7, named}, {group, 4}, {named_group, 7, named}, {mask, 7}, {others, 5}},
       0666,
       {{owner, 6}, {user, 7, named}, {group, 4}, {named_group, 7, named}, {mask, 6}, {others, 4}}},
      {"the temporary file's own create bits",
       {{owner, 7}, {user, 6, named}, {group, 7}, {mask, 7}, {others, 7}},
       0600,
       {{owner, 6}, {user, 6, named}, {group, 7}, {mask, 0}, {others, 0}}},
      {"create bits with execute",
       {{owner, 6}, {group, 7}, {others, 7}},
       0751,
       {{owner, 6}, {group, 5}, {others, 1}}},
      {"rights are only ever taken away",
       {{owner, 4}, {group, 0}, {mask, 2}, {others, 0}},
       0777,
       {{owner, 4}, {group, 0}, {mask, 2}, {others, 0}}},
  };
  return cases;
}

TEST(AclList, ANewFileGetsItsFoldersDefaultListCutToItsCreateBits) {
  for (const acl_case& c : acl_cases()) {
    bytes list = stored(c.folder_default);
    ASSERT_EQ(make_acl_of_new_file(list.data(), static_cast<int32_t>(list.size()), c.mode), 0)
        << c.what;
    EXPECT_EQ(list, stored(c.file_access)) << c.what;
  }
}

TEST(AclList, ListsOfNoKnownFormAreRefused) {
  const bytes whole = stored({{owner, 6}, {group, 4}, {others, 4}});
  struct row {
    const char* what;
    bytes list;
  };
  const row rows[] = {
      {"no header", {}},
      {"a header cut short", bytes(whole.begin(), whole.begin() + 3)},
      {"an entry cut short", bytes(whole.begin(), whole.end() - 1)},
      {"no group entry", stored({{owner, 6}, {mask, 6}, {others, 4}})},
  };
  for (const row& r : rows) {
    bytes list = r.list;
    EXPECT_EQ(make_acl_of_new_file(list.data(), static_cast<int32_t>(list.size()), 0666), -1)
        << r.what;
  }
  EXPECT_EQ(make_acl_of_new_file(nullptr, 0, 0666), -1);
}

#if defined(__linux__)
TEST(AclList, TheSystemMakesTheSameListForAFileCreatedInTheFolder) {
  // The system's own create, under each folder list of the cases, with the
  // cases' create bits (the umask plays no part under a default list).
  for (const acl_case& c : acl_cases()) {
    scratch_dir dir;
    const bytes folder_list = stored(c.folder_default);
    if (setxattr(dir.path.c_str(), "system.posix_acl_default", folder_list.data(),
                 folder_list.size(), 0) != 0) {
      GTEST_SKIP() << "the file system takes no default list in " << dir.path;
    }
    const int fd = open((dir / "new").c_str(), O_WRONLY | O_CREAT | O_EXCL, c.mode);
    ASSERT_GE(fd, 0) << c.what;
    close(fd);
    bytes expected = folder_list;
    ASSERT_EQ(make_acl_of_new_file(expected.data(), static_cast<int32_t>(expected.size()), c.mode),
              0);
    bytes made(expected.size() + acl_entry_size);
    const ssize_t size =
        getxattr((dir / "new").c_str(), "system.posix_acl_access", made.data(), made.size());
    struct stat info {};
    ASSERT_EQ(stat((dir / "new").c_str(), &info), 0);
    if (size < 0) {
      // A list of the base entries alone is kept as the bits.
      ASSERT_EQ(expected.size(), static_cast<size_t>(acl_header_size + 3 * acl_entry_size));
      const uint32_t bits = static_cast<uint32_t>(
          (get_le16(expected.data() + acl_header_size + acl_rights_offset) << 6) |
          (get_le16(expected.data() + acl_header_size + acl_entry_size + acl_rights_offset) << 3) |
          get_le16(expected.data() + acl_header_size + 2 * acl_entry_size + acl_rights_offset));
      EXPECT_EQ(info.st_mode & 0777, bits) << c.what;
    } else {
      made.resize(static_cast<size_t>(size));
      EXPECT_EQ(made, expected) << c.what;
    }
  }
}
#endif

}  // namespace
