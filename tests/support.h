// Test support: scratch folders, whole files, and the tools run as processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"

// A new empty folder, removed with everything in it at the end of the test.
struct scratch_dir {
  scratch_dir();
  // The new folder in `base` instead of the temporary folder.
  explicit scratch_dir(const std::string& base);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string path;
  std::string operator/(const std::string& name) const {
    return path + "/" + name;
  }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const;
};

// A folder in which a scratch_dir may be made that every user can reach
// (each folder on its path lets others search it): the temporary folder, or
// else /tmp or /var/tmp; none where none of them is (POSIX only). Tests that
// run something as another user make their folders there.
std::optional<std::string> folder_every_user_reaches();

// A path from its UTF-8 text.
std::filesystem::path to_path(const std::string& utf8);
// Creates a folder.
void make_dir(const std::string& path);
// Names of the entries in a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);
bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& data);
// Writes over the file's bytes from its start, without cutting it first.
void write_file_in_place(const std::string& path, const bytes& data);
bool file_exists(const std::string& path);
// Runs `change` on the file at `path`, then makes sure the file's change time
// has moved, as a tool that compares it with what it saw at the open needs:
// where the system's clock has not ticked since, it writes the file's first
// byte again, as it is, until the time moves.
void change_file_visibly(const std::string& path, const std::function<void()>& change);

struct process_options {
  std::string cwd = ".";
  std::optional<std::string> input;  // standard input; none: /dev/null
  bool close_stdin = false;          // start with standard input closed
  bool close_all_streams = false;    // start without standard input, output and error (POSIX only)
  int64_t user = -1;                 // run as this user and group id (POSIX only, needs root)
  int64_t file_size_limit = -1;      // RLIMIT_FSIZE in bytes, SIGXFSZ ignored (POSIX only)
  int64_t address_space_limit = -1;  // RLIMIT_AS in bytes (POSIX only)
  int32_t time_limit = -1;           // seconds before SIGALRM ends it (POSIX only)
  // The command line as the child gets it, after the program's own quoted
  // path, in place of one made from the arguments (Windows only).
  std::optional<std::string> command_line;
};

struct process_result {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;        // the signal that ended it (POSIX only)
  std::string out;       // everything printed on standard output
};

// Runs the program and waits for its end. Under Wine a program that Wine
// ends at its start (no line printed, an NT error status) is run again, up
// to twice: that end has a cause outside the program.
process_result run_process(const std::vector<std::string>& argv, const process_options& options);
// A tool's executable run in `dir` with these arguments; `options` give the
// rest (its folder is `dir`).
process_result run_tool(const std::string& exe, const scratch_dir& dir,
                        std::vector<std::string> args, process_options options = {});
// The tool run without arguments in a folder holding only its default
// input `name` with these bytes: it prints `out`, fails, and leaves the folder
// holding that file as it was and nothing else. `what` names the case.
void expect_default_input_refused(const std::string& exe, const std::string& name,
                                  const bytes& image, const std::string& out,
                                  const std::string& what);

// Sets up standard input of this process to read `text` and captures
// standard output, for the console helpers tested in process.
std::string with_console(const std::string& text, int32_t (*call)(const char*), const char* arg,
                         int32_t* out_result);

#ifndef _WIN32
// How a child process ended: whether it was made and waited for, every
// byte it wrote to its pipe, and its status as waitpid gives it.
struct child_end {
  bool ran = false;
  std::string said;
  int status = 0;
};

// Runs `body` in a child process, given the write end of a pipe that the
// parent reads to its end; a child whose body returns exits with 4.
child_end run_child(const std::function<void(int)>& body);
#endif
