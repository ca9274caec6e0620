// make-corpus FOLDER: writes the seed inputs of the fuzz targets, made with
// the test suite's own image builders, into FOLDER/<target>/.
#include <sys/stat.h>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "tools/tesmar/tesmar.h"

namespace {

// A seed that cannot be opened is skipped without a message. Empty data still leaves an empty
// file, since only the fwrite is left out.
void write_seed(const std::string& folder, const std::string& name, const bytes& data) {
  FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
  if (file == nullptr) return;
  if (!data.empty()) std::fwrite(data.data(), data.size(), 1, file);
  std::fclose(file);
}

void d88_seeds(const std::string& folder) {
  write_seed(folder, "game", build_d88({game_disk()}));
  write_seed(folder, "two-disks", build_d88({game_disk("A"), fx_disk{}}));
  fx_disk short_disk = game_disk();
  short_disk.short_header = true;
  write_seed(folder, "short-header", build_d88({short_disk}));
  fx_disk odd;
  // Slot 3 is present but has no sectors, and the second sector of slot 7 loses its data, which
  // reaches the zero-size case of same_sector in the D88 target.
  odd.tracks[3] = {};
  odd.tracks[7] = make_track(3, 1, 2);
  odd.tracks[7][1].data.clear();
  odd.tracks[163] = make_track(81, 0, 1);
  bytes tail = build_d88({odd});
  // The 30 bytes after the disk are too few to be another D88 disk header.
  tail.insert(tail.end(), 30, 0x11);
  write_seed(folder, "odd-tracks-and-tail", tail);
}

// The selector byte, then the image up to the end of cluster `last`.
bytes xdf_seed(int32_t selector, const fx_geometry& g, const bytes& image, int32_t last) {
  bytes seed = {static_cast<uint8_t>(selector)};
  // The start of the cluster after `last` is the end of `last`. The rest of the image can be
  // dropped because image_of stands zeros in for it.
  const size_t end = cluster_at(g, last + 1);
  seed.insert(seed.end(), image.begin(), image.begin() + static_cast<long>(end));
  return seed;
}

void xdf_seeds(const std::string& folder) {
  for (int32_t selector = 0; selector < 3; ++selector) {
    // The selector indexes all_geometries here and image_sizes in image_of, so both must keep the
    // same order; selector 1, for instance, gives 0xB4000 bytes, the 720 KB disk.
    const fx_geometry& g = all_geometries[selector];
    const std::vector<int32_t> chain = spread_chain(g, tesmar_status_file_size, 2, 1);
    // The seed is cut after this cluster, so the chain has to end on its highest cluster or file
    // data would be lost.
    const int32_t last = chain.back();
    bytes image = build_xdf(g, {{"NEWGAME X  ", newgame_bytes(), chain}});
    write_seed(folder, "game-" + std::to_string(selector), xdf_seed(selector, g, image, last));
    // The middle entry now leads back to the chain's second cluster, so following it never meets
    // an end mark. The intact image is already written at this point.
    set_fat_entry(image, g, chain[chain.size() / 2], chain[1]);  // a loop
    write_seed(folder, "loop-" + std::to_string(selector), xdf_seed(selector, g, image, last));
  }
  const fx_geometry& g = geometry_720;
  bytes sub = build_xdf(g, {{"SUBDIR     ", bytes(600, 0), {4, 5}}});
  write_seed(folder, "subdir", xdf_seed(1, g, sub, 6));
  // 9 picks no supported size, so image_of takes the input's own length: a file of 4 bytes, 1, 2,
  // 3 and one zero.
  write_seed(folder, "unsupported", bytes{9, 1, 2, 3});
}

// The tracks of the 2HD disk from `first` to `end` (not included).
std::vector<int32_t> track_range(int32_t first, int32_t end) {
  std::vector<int32_t> tracks;
  for (int32_t track = first; track < end; ++track)
    tracks.push_back(track);
  return tracks;
}

// DIM files of a few stored tracks each, so that they stay small inputs.
void dim_seeds(const std::string& folder) {
  const int32_t tracks = geometry_1232.total_sectors / geometry_1232.sectors_per_track;
  const int32_t track_size = geometry_1232.sectors_per_track * geometry_1232.sector_size;
  fx_dim options;
  // Leaving out track 6 and up keeps tracks 0 to 5 stored.
  options.left_out = track_range(6, tracks);
  options.comment = "game disk";
  write_seed(folder, "game-first-tracks", game_dim(options));
  bytes disk = game_xdf(geometry_1232);
  // The disk grows by two tracks of 0x6F past its normal end. The range left out stops at
  // `tracks`, so it does not name them. The comment set above stays in options for this seed too.
  disk.resize(disk.size() + 2 * static_cast<size_t>(track_size), 0x6F);
  options.left_out = track_range(2, tracks);
  options.overtrack = true;
  write_seed(folder, "overtrack", build_dim(disk, options));
  write_seed(folder, "header-only", build_dim({}));
  fx_dim other;
  other.media_type = 2;
  write_seed(folder, "media-2hc", build_dim(bytes(3 * 15 * 512, 0x2C), other));
  bytes flag = build_dim({});
  flag[dim_track_flags_at + 1] = 2;
  write_seed(folder, "track-flag-2", flag);
}

void argument_seeds(const std::string& folder) {
  // The lengths are needed because a std::string made from a bare literal ends at its first NUL.
  // The third line counts 3 + 13 + 2 + 1 = 19. The literals must stay split after each \0: joined,
  // "\0" and "010" would read as the octal escape \001 and a 0.
  const std::vector<std::string> lines = {
      std::string("-i\0"
                  "0x1\0"
                  "-o\0"
                  "out.d88\0"
                  "--overwrite\0"
                  "in.d88",
                  35),
      std::string("--index\0"
                  "010\0"
                  "--output\0"
                  "-x",
                  23),
      std::string("-i\0"
                  " -4294967295\0"
                  "a\0"
                  "b",
                  19),
      std::string("--help"),
      std::string("-?\0"
                  "--index=2",
                  12),
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    write_seed(folder, "args-" + std::to_string(i), bytes(lines[i].begin(), lines[i].end()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: make-corpus FOLDER\n");
    return 1;
  }
  const std::string root = argv[1];
  // Both XDF targets turn their input into an image through image_of, so they share one set of
  // seeds.
  const std::pair<const char*, void (*)(const std::string&)> targets[] = {
      {"fuzz_d88_reader", d88_seeds},
      {"fuzz_xdf_volume", xdf_seeds},
      {"fuzz_xdf_file", xdf_seeds},
      {"fuzz_dim", dim_seeds},
      {"fuzz_arguments", argument_seeds}};
  // mkdir makes one level at a time, so the root comes before the target folders. Its result is
  // not looked at, and a folder already there is simply used.
  mkdir(root.c_str(), 0755);
  for (const auto& [name, make] : targets) {
    const std::string folder = root + "/" + name;
    mkdir(folder.c_str(), 0755);
    make(folder);
  }
  return 0;
}
