// The access list a new file gets from its folder's default list.
#include "common/acl_list.h"

#include "common/common.h"

namespace {

// Cuts the rights of one entry to the three bits of `mode` from `shift`.
void cut_rights(uint8_t* entry, uint32_t mode, int shift) {
  const int32_t rights = get_le16(entry + acl_rights_offset);
  const int32_t allowed = static_cast<int32_t>((mode >> shift) & 07);
  put_le16(entry + acl_rights_offset, (rights & ~07) | (rights & allowed));
}

}  // namespace

int32_t make_acl_of_new_file(uint8_t* list, int32_t size, uint32_t mode) {
  if (list == nullptr || size < acl_header_size || (size - acl_header_size) % acl_entry_size != 0) {
    return -1;
  }
  uint8_t* group = nullptr;
  uint8_t* mask = nullptr;
  for (int32_t at = acl_header_size; at < size; at += acl_entry_size) {
    const int32_t tag = get_le16(list + at);
    if (tag == acl_tag_owner) cut_rights(list + at, mode, 6);
    if (tag == acl_tag_others) cut_rights(list + at, mode, 0);
    if (tag == acl_tag_group) group = list + at;
    if (tag == acl_tag_mask) mask = list + at;
  }
  if (group == nullptr) return -1;
  cut_rights(mask != nullptr ? mask : group, mode, 3);
  return 0;
}
