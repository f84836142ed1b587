/*
 * Drives the command-line FAT tools and carries their results back into memory. Building an image
 * formats a volume file in a scratch directory, applies the jobs to it in order and reads it back;
 * if a partition offset is given, the volume is then laid into a disk image whose partition table
 * sfdisk wrote. The reading functions go the other way, pointing mtools at an image file, which is
 * first written out when the image is given as bytes. Every command ends up in RunToolWithInput,
 * which spawns it without a shell and collects both output streams. A failed step ends the
 * operation with nullopt and a message.
 */
#include "support/fat_image_builder.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace cardlark_test {

namespace {

// A directory under TMPDIR that lives as long as the object.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/cardlark-fat-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl then holds the real name. On failure path_ stays
    // empty, which ok() reports and which keeps the destructor from removing anything.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The file is opened at its end, so that tellg gives the size to allocate. A read that comes up
// short sets the stream's fail state and gives false; out may then hold partial data.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  out.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(in);
}

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  dirs += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // The last entry has no colon after it: find gives npos, and min turns that into the end of
    // the string. With dirs "/bin:/usr/sbin:/sbin" the ends are 4, 14 and 20; start then becomes
    // 21, past the size, and the loop stops.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + tool;
    // An empty entry (end equal to start) is passed over, as it would otherwise test "/tool" in
    // the root folder.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// mtools names files on an image as "::/Dir/File".
std::string MtoolsName(const std::string& path) {
  // "Dir/A.TXT" and "/Dir/A.TXT" both become "::/Dir/A.TXT".
  return path.empty() || path[0] != '/' ? "::/" + path : "::" + path;
}

std::string MtoolsImage(const std::string& imagePath, std::uint64_t volumeOffset) {
  // mtools takes a byte offset into an image after "@@": a volume at 1048576 in disk.img is
  // "disk.img@@1048576".
  return volumeOffset == 0 ? imagePath : imagePath + "@@" + std::to_string(volumeOffset);
}

// Runs a tool with its standard input read from stdinPath.
int RunToolWithInput(const std::vector<std::string>& argv, const std::string& stdinPath,
                     std::string* out, std::string* error);

// For steps where only success matters: standard output is dropped, and standard error goes into
// the message. A tool that could not be started also lands here, with status -1.
bool RunOrExplain(const std::vector<std::string>& argv, std::string* error,
                  const std::string& stdinPath = "/dev/null") {
  std::string err;
  std::string out;
  const int status = RunToolWithInput(argv, stdinPath, &out, &err);
  if (status == 0) return true;
  if (error) *error = argv[0] + " failed (status " + std::to_string(status) + "): " + err;
  return false;
}

}  // namespace

int RunTool(const std::vector<std::string>& argv, std::string* out, std::string* error) {
  // With /dev/null as input, a tool that asks a question reads end of file instead of waiting for
  // an answer.
  return RunToolWithInput(argv, "/dev/null", out, error);
}

namespace {

// Appends standard output to *out without clearing it, but replaces *error with the tool's
// standard error, even when the tool succeeds. argv must hold at least the program's name.
int RunToolWithInput(const std::vector<std::string>& argv, const std::string& stdinPath,
                     std::string* out, std::string* error) {
  // mtools refuses images whose geometry it finds odd (the images here are
  // fine), and reads names in the locale's character set: UTF-8 here.
  std::vector<std::string> env = {"MTOOLS_SKIP_CHECK=1", "LC_ALL=C.UTF-8"};
  // Inherited values of the two variables are left out, so that each has just one setting in the
  // child. 18 and 7 are the lengths of the compared prefixes, "=" included.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "MTOOLS_SKIP_CHECK=", 18) != 0 && std::strncmp(*e, "LC_ALL=", 7) != 0) {
      env.push_back(*e);
    }
  }
  // These pointers lead into env's strings, so env must not change from here until the spawn.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the pipes' original descriptors out of the started tool; the copies dup2
  // makes as 1 and 2 do not inherit the flag and stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent's write ends have to be closed as well: while one is open, reading that pipe never
  // reaches end of file and the loop below would not finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
    if (error) *error = "cannot run " + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  std::string errText;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  // Both pipes are drained together. Reading one to its end first could hang: the tool would block
  // on the other once that pipe was full, and never close the first.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        if (i == 0 && out) out->append(buf, static_cast<std::size_t>(n));
        if (i == 1) errText.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Finds something to close only when poll failed and the loop was left early.
  for (pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (error) *error = errText;
  // A tool ended by a signal has no exit status and gives -1, like one that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

bool FatToolsAvailable(bool partitions, std::string* missing) {
  std::vector<std::string> tools = {"mkfs.fat", "mcopy", "mmd", "mdel", "mshowfat"};
  if (partitions) tools.push_back("sfdisk");
  for (const std::string& t : tools) {
    if (!OnPath(t)) {
      if (missing) *missing = t;
      return false;
    }
  }
  return true;
}

std::optional<FatImage> BuildFatImage(const FatImageOptions& options, std::string* error) {
  ScratchDir dir;
  if (!dir.ok()) {
    if (error) *error = "cannot make a temporary directory";
    return std::nullopt;
  }
  const std::string volume = dir.File("volume.img");
  // -C makes mkfs.fat create the file itself, and -i sets a fixed volume serial number, so that it
  // does not differ from run to run.
  std::vector<std::string> mkfs = {"mkfs.fat", "-C",      "-F", std::to_string(options.fatBits),
                                   "-i",       "CA7D1A4C"};
  if (options.sectorsPerCluster != 0) {
    mkfs.push_back("-s");
    mkfs.push_back(std::to_string(options.sectorsPerCluster));
  }
  if (!options.label.empty()) {
    mkfs.push_back("-n");
    mkfs.push_back(options.label);
  }
  // -h records how many sectors lie before the volume: an offset of 1048576 bytes gives 2048.
  if (options.partitionOffset != 0) {
    mkfs.push_back("-h");
    mkfs.push_back(std::to_string(options.partitionOffset / 512));
  }
  if (options.invariant) mkfs.push_back("--invariant");
  mkfs.push_back(volume);
  // mkfs.fat counts the size in blocks of 1024 bytes: the default 40 MiB is passed as 40960.
  mkfs.push_back(std::to_string(options.volumeBytes / 1024));
  if (!RunOrExplain(mkfs, error)) return std::nullopt;
  // Done before any job runs, since it affects which clusters mtools picks. Opening with in and
  // out together keeps the file's content; out alone would truncate it.
  if (options.fatBits == 32 && !options.freeClusterHint) {
    std::fstream f(volume, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(48);  // the boot sector's FSInfo sector number: 0 for none
    f.write("\0\0", 2);
    if (!f) {
      if (error) *error = "cannot patch " + volume;
      return std::nullopt;
    }
  }

  int fileNumber = 0;
  // Order matters: a folder must be made before files are put in it, and a delete followed by a
  // put can reuse the freed clusters.
  for (const FatJob& job : options.jobs) {
    switch (job.kind) {
      case FatJobKind::kMakeDirectory:
        if (!RunOrExplain({"mmd", "-i", volume, MtoolsName(job.path)}, error)) return std::nullopt;
        break;
      case FatJobKind::kPutFile: {
        const std::string source = dir.File("put" + std::to_string(fileNumber++));
        if (!WriteWholeFile(source, job.bytes)) {
          if (error) *error = "cannot write " + source;
          return std::nullopt;
        }
        // "-D o" overwrites a file of the same name instead of asking, so a later put to the same
        // path replaces the earlier one.
        std::vector<std::string> mcopy = {"mcopy", "-i", volume, "-D", "o"};
        // The time is set on the host copy, and -m has mcopy carry it over to the volume.
        if (job.mtime != 0) {
          const timespec times[2] = {{static_cast<time_t>(job.mtime), 0},
                                     {static_cast<time_t>(job.mtime), 0}};
          ::utimensat(AT_FDCWD, source.c_str(), times, 0);
          mcopy.push_back("-m");
        }
        mcopy.push_back(source);
        mcopy.push_back(MtoolsName(job.path));
        if (!RunOrExplain(mcopy, error)) return std::nullopt;
        break;
      }
      case FatJobKind::kDelete:
        if (!RunOrExplain({"mdel", "-i", volume, MtoolsName(job.path)}, error)) return std::nullopt;
        break;
    }
  }

  FatImage image;
  std::vector<std::uint8_t> volumeBytes;
  if (!ReadWholeFile(volume, volumeBytes)) {
    if (error) *error = "cannot read " + volume;
    return std::nullopt;
  }
  image.volumeBytes = volumeBytes.size();
  if (options.partitionOffset == 0) {
    image.bytes = std::move(volumeBytes);
    return image;
  }

  // The disk grows to fit if diskBytes is too small: with 0, an offset of 1048576 and a volume of
  // 41943040 bytes it becomes 42991616.
  const std::uint64_t diskBytes =
      std::max(options.diskBytes, options.partitionOffset + volumeBytes.size());
  const std::string disk = dir.File("disk.img");
  { std::ofstream create(disk, std::ios::binary); }
  // Extends the empty file with zeros to its full size, which sfdisk needs to see before it can
  // place the partition.
  if (::truncate(disk.c_str(), static_cast<off_t>(diskBytes)) != 0) {
    if (error) *error = "cannot size " + disk;
    return std::nullopt;
  }
  const std::string table = dir.File("table.sfdisk");
  {
    // The enclosing block closes the stream, so the script is fully written before sfdisk reads it
    // as standard input. An offset of 1048576 and a 40 MiB volume give start=2048, size=81920.
    std::ofstream t(table);
    t << "label: dos\n"
      << "start=" << options.partitionOffset / 512 << ", size=" << volumeBytes.size() / 512
      << ", type=" << options.partitionType << "\n";
  }
  if (!RunOrExplain({"sfdisk", "--no-reread", "--no-tell-kernel", "--quiet", disk}, error, table)) {
    return std::nullopt;
  }
  // The size check also guarantees that the copy below stays within image.bytes.
  if (!ReadWholeFile(disk, image.bytes) || image.bytes.size() != diskBytes) {
    if (error) *error = "cannot read " + disk;
    return std::nullopt;
  }
  // The volume is laid in only here, in memory; the disk file held just the partition table.
  std::copy(volumeBytes.begin(), volumeBytes.end(),
            image.bytes.begin() + static_cast<std::ptrdiff_t>(options.partitionOffset));
  image.volumeOffset = options.partitionOffset;
  return image;
}

std::optional<std::vector<std::uint8_t>> ReadFileWithMtools(const std::string& imagePath,
                                                            std::uint64_t volumeOffset,
                                                            const std::string& path,
                                                            std::string* error) {
  std::string out;
  std::string err;
  // The final "-" sends the file to standard output. A std::string holds any bytes, zeros
  // included, so binary content survives.
  const int status =
      RunTool({"mcopy", "-n", "-i", MtoolsImage(imagePath, volumeOffset), MtoolsName(path), "-"},
              &out, &err);
  if (status != 0) {
    if (error) *error = "mcopy failed: " + err;
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::optional<std::vector<std::uint8_t>> ReadFileWithMtools(const std::vector<std::uint8_t>& image,
                                                            std::uint64_t volumeOffset,
                                                            const std::string& path,
                                                            std::string* error) {
  ScratchDir dir;
  const std::string file = dir.File("image.img");
  if (!dir.ok() || !WriteWholeFile(file, image)) {
    if (error) *error = "cannot write a temporary image";
    return std::nullopt;
  }
  // Passing a path selects the overload above. The scratch directory lasts until that call has
  // returned, so mcopy still finds the image.
  return ReadFileWithMtools(file, volumeOffset, path, error);
}

std::optional<std::string> ShowFatChain(const std::vector<std::uint8_t>& image,
                                        std::uint64_t volumeOffset, const std::string& path,
                                        std::string* error) {
  ScratchDir dir;
  const std::string file = dir.File("image.img");
  if (!dir.ok() || !WriteWholeFile(file, image)) {
    if (error) *error = "cannot write a temporary image";
    return std::nullopt;
  }
  // Selects the overload that takes a path, which runs mshowfat while the scratch image still
  // exists.
  return ShowFatChain(file, volumeOffset, path, error);
}

std::optional<std::string> ShowFatChain(const std::string& imagePath, std::uint64_t volumeOffset,
                                        const std::string& path, std::string* error) {
  std::string out;
  std::string err;
  if (RunTool({"mshowfat", "-i", MtoolsImage(imagePath, volumeOffset), MtoolsName(path)}, &out,
              &err) != 0) {
    if (error) *error = "mshowfat failed: " + err;
    return std::nullopt;
  }
  // The text is passed on as printed, with whatever mshowfat writes around the cluster ranges.
  return out;
}

}  // namespace cardlark_test
