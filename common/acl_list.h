// The access lists of POSIX file systems in their stored form, the bytes of
// the extended attributes "system.posix_acl_access" and
// "system.posix_acl_default"; private to the POSIX file operations and
// their tests.
#pragma once

#include <cstdint>

// The stored form: a 4-byte version, then entries of a 2-byte tag, 2-byte
// rights and a 4-byte user or group id, low byte first.
//   offset size field
//   0      4    version (2)
//   4+8n   2    tag of entry n
//   6+8n   2    rights of entry n: read 4, write 2, execute 1
//   8+8n   4    user or group id of entry n (named entries only)
inline constexpr int32_t acl_header_size = 4;
inline constexpr int32_t acl_entry_size = 8;
inline constexpr int32_t acl_rights_offset = 2;
inline constexpr int32_t acl_id_offset = 4;
inline constexpr int32_t acl_version = 2;
inline constexpr int32_t acl_tag_owner = 0x01;
inline constexpr int32_t acl_tag_named_user = 0x02;
inline constexpr int32_t acl_tag_group = 0x04;
inline constexpr int32_t acl_tag_named_group = 0x08;
inline constexpr int32_t acl_tag_mask = 0x10;
inline constexpr int32_t acl_tag_others = 0x20;

// Turns a folder's default list (`size` bytes at `list`) in place into the
// access list of a file created in it with the permission bits `mode`, as
// the system does for open(O_CREAT): the owner's and the others' rights,
// and the mask's (the group's without one), cut to those of `mode`; named
// entries stay, limited by the mask; the umask plays no part. 0, or -1 for
// a list of no known form.
int32_t make_acl_of_new_file(uint8_t* list, int32_t size, uint32_t mode);
