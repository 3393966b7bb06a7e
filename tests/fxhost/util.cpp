/*
 * Implements the shared fxhost test helpers: per-process scratch directories, file reading,
 * writing and hashing, "@NAME" expansion, tmpfs disks that can be filled, and running a program
 * through the shell. RunProgram builds a quoted command line and runs it with std::system. It then
 * reads the program's output back from files in its own ScratchDir before that directory is
 * removed. The image helpers read PNG fixtures, write EXR files through the OpenImageIO module
 * loaded at run time, and build blank images.
 */
#include "tests/fxhost/util.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fxhost/images/alpha.h"
#include "fxhost/images/image_files.h"
#include "fxhost/images/oiio_module.h"
#include "tests/support/fnv1a.h"

namespace fxhost::test {

ScratchDir::ScratchDir() {
  // The counter and the process id together keep names distinct between ScratchDirs in one process
  // and between test processes running at once.
  static std::atomic<int> n{0};
  path_ = fs::temp_directory_path() /
          ("fxhost-test-" + std::to_string(getpid()) + "-" + std::to_string(n++));
  // Clears anything left by an earlier process that had the same pid.
  fs::remove_all(path_);
  fs::create_directories(path_);
}
ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

fs::path InstallFakeEffect(const ScratchDir& dir) {
  // The resource file is the real plug-in's .rsrc beside kPlugin, renamed to match fake.so.
  fs::copy_file(kFakeEffect, dir / "fake.so");
  fs::copy_file(fs::path(kPlugin).replace_extension(".rsrc"), dir / "fake.rsrc");
  return dir / "fake.so";
}

std::uint64_t FileHash(const std::string& path) {
  const auto b = ReadBytes(path);
  return ostra::test::Fnv1a(b);
}

std::string Fix(const std::string& name) { return (kFixtures / "fxhost" / name).string(); }

std::string Slurp(const std::string& path) {
  const auto b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Expand(const ScratchDir& dir, std::string text) {
  // The search resumes after the inserted path, so an '@' inside dir's own path is not expanded
  // again. Example: "@a.png:x" with dir /t becomes "/t/a.png:x".
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] != ' ' && text[end] != ':' && text[end] != ';' &&
           text[end] != '"')
      ++end;
    const std::string full = dir / text.substr(at + 1, end - at - 1);
    text.replace(at, end - at, full);
    at += full.size();
  }
  return text;
}

std::vector<std::string> Expand(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(Expand(dir, a));
  return out;
}

ScratchDisk::ScratchDisk(const std::string& dir, const char* size, bool read_only) : dir_(dir) {
  fs::create_directories(dir);
  // mounted_ records only whether the mount succeeded; on failure dir stays an ordinary directory.
  mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", read_only ? MS_RDONLY : 0,
                   (std::string("size=") + size).c_str()) == 0;
}

ScratchDisk::~ScratchDisk() {
  // MNT_DETACH unmounts lazily, even while a file in it is still open.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

void ScratchDisk::Fill(std::size_t left) {
  const fs::space_info sp = fs::space(dir_);
  // Example: with 1,000,000 bytes available and left 4096, the filler is 995,904 bytes. With less
  // available than left, the filler is empty.
  const std::size_t fill = sp.available > left ? std::size_t(sp.available - left) : 0;
  Spit(dir_ + "/filler", std::string(fill, 'x'));
}

void ScratchDisk::Empty() { fs::remove(dir_ + "/filler"); }

namespace {
std::string ShellQuote(const std::string& s) {
  // Single quotes leave nothing for the shell to interpret; each quote inside becomes '\'' (close,
  // escaped quote, reopen).
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q.append("'\\''");
    else
      q.push_back(c);
  }
  q.push_back('\'');
  return q;
}
}  // namespace

RunResult RunFxhost(const std::vector<std::string>& args, const std::string& env) {
  return RunProgram(kFxhost, args, env);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& env) {
  ScratchDir dir;
  // env goes in unquoted, so the shell reads it as assignments such as "A=1 B=2".
  std::string cmd = env.empty() ? "" : env + " ";
  cmd += ShellQuote(program);
  for (const auto& a : args) {
    cmd.push_back(' ');
    cmd.append(ShellQuote(a));
  }
  cmd.append(" >").append(ShellQuote(dir / "out"));
  cmd.append(" 2>").append(ShellQuote(dir / "err"));
  // Reading stdin from /dev/null keeps the program from waiting on the terminal.
  cmd.append(" </dev/null");
  const int status = std::system(cmd.c_str());
  RunResult r;
  // A program killed by a signal reports 128 plus the signal number, as a shell does; SIGKILL (9)
  // gives 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(dir / "out");
  r.err = Slurp(dir / "err");
  return r;
}

Image Fixture(const std::string& name) {
  Image img;
  std::string error;
  EXPECT_TRUE(ReadPng((kFixtures / "fxhost" / name).string(), &img, &error))
      << name << ": " << error;
  return img;
}

bool WriteTestExr(const std::string& path, Image image) {
  void* module =
      dlopen((fs::path(kFxhost).parent_path() / oiio_module::kFileName).c_str(), RTLD_NOW);
  // A build without the module returns false here without failing the test.
  if (!module) return false;
  const auto write = reinterpret_cast<oiio_module::WriteFn>(dlsym(module, oiio_module::kWrite));
  Premultiply(&image);
  std::string error;
  // A missing kWrite symbol counts as failure.
  const bool ok = write && write(path, "openexr", image, EncodeOptions{}, &error);
  EXPECT_TRUE(ok) << path << ": " << error;
  return ok;
}

Image BlankImage(std::int32_t w, std::int32_t h, int bit_depth) {
  Image img;
  img.width = w;
  img.height = h;
  img.bit_depth = bit_depth;
  // 32-bit images fill rgbaf, 16-bit fill rgba, and any other depth fills rgba8, each with four
  // samples per pixel.
  if (bit_depth == 32)
    img.rgbaf.assign(std::size_t(w) * std::size_t(h) * 4, 0.0f);
  else if (bit_depth == 16)
    img.rgba.assign(std::size_t(w) * std::size_t(h) * 4, 0);
  else
    img.rgba8.assign(std::size_t(w) * std::size_t(h) * 4, 0);
  return img;
}

std::uint8_t* SamplesAt(Image& img, int x, int y) {
  // Only rgba8 is indexed, so the image must be 8-bit; rows are width*4 samples with no padding.
  return &img.rgba8[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4];
}

}  // namespace fxhost::test
