// DIM images: the header check, the 2HD disk's tracks as an XDF image, and
// the DIM again around a corrected image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dim/dim.h"
#include "fixtures/fixtures.h"
#include "tests/support.h"
#include "tools/tesmar/tesmar.h"
#include "xdf/xdf.h"

namespace {

constexpr int32_t track_2hd = 8 * 1024;
// 154 tracks of 8192 bytes give the 1261568 bytes of the XDF image.
constexpr int32_t tracks_2hd = 154;

// `tracks` tracks of `track_size` bytes, each byte telling its track and place.
bytes pattern_disk(int32_t tracks, int32_t track_size) {
  bytes disk(static_cast<size_t>(tracks) * track_size);
  // The sum is cut to a byte. Byte 0 of track 1 is at 8192, so it gets 7 + 160 + 1 = 168. The
  // period 251 does not divide a track, so tracks start at different places in the pattern. Some
  // bytes come out as 0.
  for (size_t i = 0; i < disk.size(); ++i)
    disk[i] = static_cast<uint8_t>(i / track_size * 7 + i % 251 + 1);
  return disk;
}

// The outcome of one header read; on success `out` is expected to be empty.
struct header_read {
  int32_t result;
  dim_header header;
  std::string out;
};

header_read read_header(const bytes& file) {
  header_read r = {};
  testing::internal::CaptureStdout();
  // The name only appears in the messages; the header is read from the bytes passed in, and no
  // such file is needed.
  r.result = read_dim_header(&r.header, "game.dim", file.data(), static_cast<int32_t>(file.size()));
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

struct converted {
  int32_t result;
  bytes data;
  std::string out;
};

// Runs the conversion on bytes in memory and copies the result, so the tests have no buffer to
// free.
converted to_xdf(const bytes& dim) {
  uint8_t* image = nullptr;
  int32_t size = -1;
  testing::internal::CaptureStdout();
  const int32_t result = read_xdf_image_from_dim("game.dim", dim.data(),
                                                 static_cast<int32_t>(dim.size()), &image, &size);
  converted c = {result, {}, testing::internal::GetCapturedStdout()};
  if (result == 0) c.data.assign(image, image + size);
  // The image pointer must tell the same as the result: set on success, null on failure.
  EXPECT_EQ(result == 0, image != nullptr);
  std::free(image);
  return c;
}

// The way back. The original DIM supplies the header and the list of stored tracks, `image` the
// contents.
converted to_dim(const bytes& dim, const bytes& image) {
  uint8_t* out = nullptr;
  int32_t size = -1;
  testing::internal::CaptureStdout();
  const int32_t result =
      write_dim_with_xdf_image("game.dim", dim.data(), static_cast<int32_t>(dim.size()),
                               image.data(), static_cast<int32_t>(image.size()), &out, &size);
  converted c = {result, {}, testing::internal::GetCapturedStdout()};
  if (result == 0) c.data.assign(out, out + size);
  EXPECT_EQ(result == 0, out != nullptr);
  std::free(out);
  return c;
}

// `left_out` names the tracks that the built DIM does not store; their data is absent from the
// file, and the tracks after them move up.
fx_dim dim_options(uint8_t media_type, std::vector<int32_t> left_out = {}, std::string comment = "",
                   bool overtrack = false) {
  fx_dim options;
  options.media_type = media_type;
  options.left_out = std::move(left_out);
  options.comment = std::move(comment);
  options.overtrack = overtrack;
  return options;
}

// The file is taken by value, so the caller's copy stays unaltered and can serve for further
// cases.
bytes with_byte(bytes file, size_t at, uint8_t value) {
  file[at] = value;
  return file;
}

// What an image looks like when the given tracks were left out of its DIM: same length, with 8192
// zero bytes for each of them.
bytes zero_tracks(bytes image, const std::vector<int32_t>& tracks) {
  for (int32_t track : tracks)
    std::memset(image.data() + static_cast<size_t>(track) * track_2hd, 0, track_2hd);
  return image;
}

// One file with what reading its header and converting it should give. When `out` is not empty it
// is the expected line of both steps, and `to_xdf` is not looked at.
struct header_case {
  std::string what;
  bytes file;
  std::string out;    // the line of a refusal; empty when the header reads
  std::string media;  // the media's name when it reads
  int32_t stored;
  std::string to_xdf;  // the line of a refused conversion; empty when it converts
};

std::vector<header_case> header_cases() {
  const bytes xdf = pattern_disk(tracks_2hd, track_2hd);
  const bytes full = build_dim(xdf);
  bytes altered = full;
  altered[dim_signature_at + dim_signature_size - 1] = '\0';  // one space short
  bytes lower = full;
  std::memcpy(lower.data() + dim_signature_at, "difc header  ", dim_signature_size);
  bytes long_file = full;
  long_file.push_back(0);
  const bytes short_file(full.begin(), full.end() - 1);
  const std::string short_size =
      "dim size mismatch 'game.dim' (154 tracks of 8192 bytes: 1261824 bytes expected, 1261823 "
      "found)\n";
  const std::string long_size =
      "dim size mismatch 'game.dim' (154 tracks of 8192 bytes: 1261824 bytes expected, 1261825 "
      "found)\n";
  const std::string no_dim = "not a dim image 'game.dim'\n";
  const std::string text_alone =
      "dim size mismatch 'game.dim' (154 tracks of 8192 bytes: 1261824 bytes expected, 184 "
      "found)\n";
  std::vector<header_case> cases = {
      {"every track of the 2HD disk", full, "", "2HD", 154, ""},
      {"the text missing", bytes(full.size(), 0), no_dim, "", 0, no_dim},
      {"the text one space short", altered, no_dim, "", 0, no_dim},
      {"the text in lower case", lower, no_dim, "", 0, no_dim},
      {"an XDF image", xdf, no_dim, "", 0, no_dim},
      {"shorter than the text", bytes(full.begin(), full.begin() + dim_signature_at + 12), no_dim,
       "", 0, no_dim},
      {"the text and nothing after it",
       bytes(full.begin(), full.begin() + dim_signature_at + dim_signature_size), text_alone, "", 0,
       text_alone},
      {"a byte short", short_file, short_size, "", 0, short_size},
      {"a byte long", long_file, long_size, "", 0, long_size},
      {"three tracks left out", build_dim(xdf, dim_options(0, {0, 5, 153})), "", "2HD", 151, ""},
      {"no track stored", build_dim({}), "", "2HD", 0, ""},
      {"the header alone, a track marked stored",
       with_byte(build_dim({}), dim_track_flags_at + 3, dim_track_stored),
       "dim size mismatch 'game.dim' (1 tracks of 8192 bytes: 8448 bytes expected, 256 found)\n",
       "", 0, ""},
      {"a track flag of 2", with_byte(full, dim_track_flags_at + 7, 2),
       "illegal track flag 'game.dim' (track 7 = 0x02)\n", "", 0, ""},
      {"the last track flag 0xFF", with_byte(full, dim_track_flags_at + dim_track_slots - 1, 0xFF),
       "illegal track flag 'game.dim' (track 169 = 0xFF)\n", "", 0, ""},
      {"the overtrack flag", build_dim(xdf, dim_options(0, {}, "", true)), "", "2HD", 154, ""},
      {"overtrack tracks stored",
       build_dim(pattern_disk(158, track_2hd), dim_options(0, {}, "", true)), "", "2HD", 158, ""},
      {"a comment", build_dim(xdf, dim_options(0, {}, "26/12/25 05:30 game disk, side A")), "",
       "2HD", 154, ""},
      {"media type 4", with_byte(full, dim_media_type_at, 4),
       "unknown media type 0x04 'game.dim'\n", "", 0, ""},
      {"media type 0xFF", with_byte(full, dim_media_type_at, 0xFF),
       "unknown media type 0xFF 'game.dim'\n", "", 0, ""},
  };
  // Every other media type, with its own track size: it reads, and holds
  // another disk than the XDF image's.
  const struct {
    uint8_t type;
    const char* name;
    int32_t track_size;
    int32_t tracks;
  } others[] = {
      {1, "2HS", 9 * 1024, 160},
      {2, "2HC", 15 * 512, 160},
      {3, "2HDE", 9 * 1024, 160},
      {9, "2HQ", 18 * 512, 160},
  };
  for (const auto& other : others) {
    const bytes file =
        build_dim(pattern_disk(other.tracks, other.track_size), dim_options(other.type));
    cases.push_back({std::string("media type ") + other.name, file, "", other.name, other.tracks,
                     std::string("unsupported media type ") + other.name + " 'game.dim'\n"});
    bytes longer = file;
    longer.push_back(0);
    cases.push_back(
        {std::string("media type ") + other.name + ", a byte long", longer,
         "dim size mismatch 'game.dim' (160 tracks of " + std::to_string(other.track_size) +
             " bytes: " + std::to_string(256 + 160 * other.track_size) + " bytes expected, " +
             std::to_string(257 + 160 * other.track_size) + " found)\n",
         "", 0, ""});
  }
  return cases;
}

TEST(DimHeader, TableOfHeaders) {
  for (const header_case& c : header_cases()) {
    const header_read r = read_header(c.file);
    if (c.out.empty()) {
      ASSERT_EQ(r.result, 0) << c.what << ": " << r.out;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_STREQ(r.header.media->name, c.media.c_str()) << c.what;
      EXPECT_EQ(r.header.stored_tracks, c.stored) << c.what;
      // The row found must be the one for the type byte in the file, not just one with the right
      // name.
      EXPECT_EQ(r.header.media->type, c.file[dim_media_type_at]) << c.what;
      // Among the media types that read, 2HD alone has the disk that an XDF image holds.
      EXPECT_EQ(is_dim_of_xdf_disk(&r.header), c.media == "2HD" ? 1 : 0) << c.what;
    } else {
      EXPECT_EQ(r.result, -1) << c.what;
      EXPECT_EQ(r.out, c.out) << c.what;
      // A refused header must come back empty, even when the text was right and the fault came
      // later, as with a bad track flag.
      EXPECT_EQ(r.header.media, nullptr) << c.what;
      EXPECT_EQ(r.header.stored_tracks, 0) << c.what;
    }
    // is_dim_header looks at the text alone, so a file with a wrong size, flag or media type still
    // counts as a DIM. The rfind from 0 tests whether the line starts with "not a dim".
    EXPECT_EQ(is_dim_header(c.file.data(), static_cast<int32_t>(c.file.size())),
              c.out.rfind("not a dim", 0) == 0 ? 0 : 1)
        << c.what;
    // The conversion checks the same header first, then the disk.
    const converted x = to_xdf(c.file);
    // A header refusal comes before the disk check, so its line wins; a file with neither line
    // must convert in silence.
    const std::string expected = c.out.empty() ? c.to_xdf : c.out;
    EXPECT_EQ(x.result, expected.empty() ? 0 : -1) << c.what;
    EXPECT_EQ(x.out, expected) << c.what;
  }
}

TEST(DimHeader, EveryMediaTypeHasOneRow) {
  // The counter is wider than a byte: a uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int32_t type = 0; type < 256; ++type) {
    const dim_media* media = find_dim_media(static_cast<uint8_t>(type));
    // The types with a row. The other 251 values must give null and not some default media.
    const bool known = type == 0 || type == 1 || type == 2 || type == 3 || type == 9;
    ASSERT_EQ(media != nullptr, known) << type;
    if (media != nullptr) {
      EXPECT_EQ(media->type, type);
    }
  }
  EXPECT_EQ(is_dim_header(nullptr, 256), 0);
  EXPECT_EQ(read_dim_header(nullptr, "game.dim", nullptr, 0), -1);
}

TEST(DimTracks, EveryTrackStoredIsTheXdfImage) {
  const bytes xdf = game_xdf(geometry_1232);
  const bytes dim = build_dim(xdf);
  ASSERT_EQ(dim.size(), 256u + 1261568u);
  // With no track left out, the stored tracks follow the header in order without gaps, so the
  // image can be compared in one piece.
  EXPECT_TRUE(std::equal(xdf.begin(), xdf.end(), dim.begin() + dim_header_size));
  const converted x = to_xdf(dim);
  ASSERT_EQ(x.result, 0) << x.out;
  EXPECT_EQ(x.data, xdf);
}

TEST(DimTracks, ATrackLeftOutReadsAsZeroBytes) {
  const bytes xdf = pattern_disk(tracks_2hd, track_2hd);
  // The first two tracks, one in the middle and the last. Track 2 is then the first one in the
  // file, so each later track must be found by counting the stored ones before it.
  const std::vector<int32_t> left_out = {0, 1, 77, 153};
  const converted x = to_xdf(build_dim(xdf, dim_options(0, left_out)));
  ASSERT_EQ(x.result, 0) << x.out;
  EXPECT_EQ(x.data, zero_tracks(xdf, left_out));
}

TEST(DimTracks, OvertrackTracksAreNoPartOfTheImage) {
  // Three tracks beyond the 154 of the image, numbers 154 to 156.
  const bytes disk = pattern_disk(tracks_2hd + 3, track_2hd);
  const converted x = to_xdf(build_dim(disk, dim_options(0, {2}, "", true)));
  ASSERT_EQ(x.result, 0) << x.out;
  // The image ends after track 153, however many tracks the DIM stores.
  bytes xdf(disk.begin(), disk.begin() + tracks_2hd * track_2hd);
  EXPECT_EQ(x.data, zero_tracks(xdf, {2}));
}

// A corrected image back in its DIM: the header byte for byte, every track
// left out still left out, the overtrack's tracks as they were, and every
// stored track the corrected one.
TEST(DimTracks, RoundTripKeepsTheHeaderAndTheTracksLeftOut) {
  const bytes disk = pattern_disk(tracks_2hd + 2, track_2hd);
  // Tracks 4 and 100 are left out within the image; 155 is left out among the overtrack's, of
  // which 154 stays stored.
  const fx_dim options = dim_options(0, {4, 100, 155}, "26/12/25 05:30 game disk, side A", true);
  const bytes dim = build_dim(disk, options);
  converted x = to_xdf(dim);
  ASSERT_EQ(x.result, 0) << x.out;
  // The step is shorter than a track, so each track is visited at least once, at changing places.
  for (size_t at = 3; at < x.data.size(); at += 4099) {
    // Left-out tracks read as zeros, and to_dim refuses data in them. Skipping zero bytes keeps
    // them clean, at the price of passing over a stored byte that happens to be 0.
    if (x.data[at] != 0) x.data[at] ^= 0x5A;  // bytes of stored tracks only
  }
  const converted back = to_dim(dim, x.data);
  ASSERT_EQ(back.result, 0) << back.out;
  EXPECT_EQ(back.out, "");
  ASSERT_EQ(back.data.size(), dim.size());
  EXPECT_TRUE(std::equal(dim.begin(), dim.begin() + dim_header_size, back.data.begin()));
  // The image has no room for tracks 154 and 155, so the expected disk takes them from the
  // original. build_dim then drops 4, 100 and 155 again.
  bytes expected_disk = x.data;
  expected_disk.insert(expected_disk.end(), disk.begin() + tracks_2hd * track_2hd, disk.end());
  EXPECT_EQ(back.data, build_dim(expected_disk, options));
  // And again: the DIM written reads as the corrected image.
  const converted again = to_xdf(back.data);
  ASSERT_EQ(again.result, 0) << again.out;
  EXPECT_EQ(again.data, x.data);
}

TEST(DimTracks, TheGameImageUnchangedGivesTheSameFile) {
  const bytes dim = game_dim(dim_options(0, {150}, "game"));
  const converted x = to_xdf(dim);
  ASSERT_EQ(x.result, 0) << x.out;
  const converted back = to_dim(dim, x.data);
  ASSERT_EQ(back.result, 0) << back.out;
  EXPECT_EQ(back.data, dim);
}

TEST(DimTracks, RefusesWhatWouldNotFitTheDim) {
  const bytes xdf = pattern_disk(tracks_2hd, track_2hd);
  const bytes dim = build_dim(xdf, dim_options(0, {9, 20}));
  const bytes image = zero_tracks(xdf, {9, 20});
  const struct {
    const char* what;
    bytes dim;
    bytes image;
    std::string out;
  } cases[] = {
      {"data in a track left out", dim, zero_tracks(xdf, {9}),
       "track 20 left out of 'game.dim' holds data\n"},
      {"data in the last track, left out", build_dim(xdf, dim_options(0, {153})), xdf,
       "track 153 left out of 'game.dim' holds data\n"},
      {"an image a byte short", dim, bytes(image.begin(), image.end() - 1),
       "image size mismatch 'game.dim' (1261567 bytes, 1261568 expected)\n"},
      {"an image of 720K", dim, build_xdf(geometry_720, {}),
       "image size mismatch 'game.dim' (737280 bytes, 1261568 expected)\n"},
      {"a DIM of the 2HC disk", build_dim(pattern_disk(160, 7680), dim_options(2)), image,
       "unsupported media type 2HC 'game.dim'\n"},
      {"no DIM", xdf, image, "not a dim image 'game.dim'\n"},
  };
  for (const auto& c : cases) {
    const converted back = to_dim(c.dim, c.image);
    EXPECT_EQ(back.result, -1) << c.what;
    EXPECT_EQ(back.out, c.out) << c.what;
  }
}

struct tesmar_result {
  int32_t status;
  std::string out;
  bytes output;  // none when nothing was written
};

// tesmar on the file at `input`, its output beside it.
tesmar_result run_tesmar_on(const std::string& input, const std::string& output) {
  // The settings hold pointers into the two strings, which stay alive through the call.
  tesmar_settings settings = {};
  settings.input_path = input.c_str();
  settings.output_path = output.c_str();
  settings.overwrite = true;
  testing::internal::CaptureStdout();
  const int32_t status = run_tesmar(&settings);
  tesmar_result r = {status, testing::internal::GetCapturedStdout(), {}};
  // Any file at `output` is taken as this run's, so a caller running twice has to remove the
  // earlier one first.
  if (file_exists(output)) r.output = read_file(output);
  return r;
}

// tesmar on the XDF image of the disk a DIM holds, loaded from its bytes
// under the DIM's own name, ends as it ends on that image in a file, and its
// output put back into the DIM is the DIM of that output.
TEST(DimTesmar, TesmarOnTheDisksImageEndsAsOnTheImageFile) {
  const int32_t records = game_xdf_status_track(geometry_1232);
  const struct {
    const char* what;
    std::vector<int32_t> left_out;
    bool completes;
  } cases[] = {
      {"every track stored", {}, true},
      {"the last track left out", {153}, true},
      {"the status records' track left out", {records}, false},
      {"the directory's first track left out", {0}, false},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const std::string input = dir / "game.dim";
    const std::string output = dir / "game.NEW.dim";
    const fx_dim options = dim_options(0, c.left_out, "comment", true);
    write_file(input, zero_tracks(game_xdf(geometry_1232), c.left_out));
    const tesmar_result on_image = run_tesmar_on(input, output);
    std::filesystem::remove(to_path(output));
    const bytes dim = game_dim(options);
    const converted image = to_xdf(dim);
    ASSERT_EQ(image.result, 0) << c.what << ": " << image.out;
    uint8_t* held = static_cast<uint8_t*>(std::malloc(image.data.size()));
    ASSERT_NE(held, nullptr);
    std::memcpy(held, image.data.data(), image.data.size());
    const tesmar_settings settings = {input.c_str(), output.c_str(), true};
    xdf_volume volume = {};
    testing::internal::CaptureStdout();
    const int32_t loaded =
        load_tesmar_bytes(&settings, held, static_cast<int32_t>(image.data.size()), &volume);
    const int32_t status = loaded != 0 ? 1 : run_tesmar_on_volume(&settings, &volume);
    const std::string out = testing::internal::GetCapturedStdout();
    free_xdf_volume(&volume, false);
    EXPECT_EQ(status, on_image.status) << c.what;
    EXPECT_EQ(out, on_image.out) << c.what;
    EXPECT_EQ(status == 0, c.completes) << c.what << ": " << out;
    if (status == 0) {
      EXPECT_EQ(read_file(output), on_image.output) << c.what;
      EXPECT_EQ(on_image.output, zero_tracks(corrected_game_xdf(geometry_1232), c.left_out));
      const converted back = to_dim(dim, read_file(output));
      EXPECT_EQ(back.result, 0) << c.what << ": " << back.out;
      EXPECT_EQ(back.data, build_dim(corrected_game_xdf(geometry_1232), options)) << c.what;
    } else {
      EXPECT_FALSE(file_exists(output)) << c.what;
    }
  }
}

}  // namespace
