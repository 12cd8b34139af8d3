#include "util/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "util/files.hpp"

namespace kvaro {

namespace {

[[noreturn]] void os_error(const std::string& what, const std::filesystem::path& p, int err) {
  throw std::filesystem::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::string pread_all(int fd, std::uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw ZipError("leitura do ZIP falhou");
    }
    if (r == 0) throw ZipError("ZIP truncado");
    got += static_cast<std::size_t>(r);
  }
  return out;
}

// The central directory as stored: every entry's raw fields.
std::vector<ZipMember> read_central_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw ZipError("fstat do ZIP falhou");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < 22) throw ZipError("ZIP sem diretório central");
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 65535);
  const std::string tail = pread_all(fd, size - tail_len, tail_len);
  std::size_t eocd = std::string::npos;
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (tail.compare(i, 4, "PK\x05\x06") == 0) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) throw ZipError("ZIP sem diretório central");
  const auto* e = reinterpret_cast<const unsigned char*>(tail.data() + eocd);
  std::uint64_t count = le(e + 10, 2), cd_size = le(e + 12, 4), cd_offset = le(e + 16, 4);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    const std::uint64_t eocd_abs = size - tail_len + eocd;
    if (eocd_abs < 20) throw ZipError("ZIP64 inválido");
    const std::string loc = pread_all(fd, eocd_abs - 20, 20);
    if (loc.compare(0, 4, "PK\x06\x07") != 0) throw ZipError("ZIP64 inválido");
    const std::uint64_t z64 = le(reinterpret_cast<const unsigned char*>(loc.data()) + 8, 8);
    const std::string rec = pread_all(fd, z64, 56);
    if (rec.compare(0, 4, "PK\x06\x06") != 0) throw ZipError("ZIP64 inválido");
    const auto* r = reinterpret_cast<const unsigned char*>(rec.data());
    count = le(r + 32, 8), cd_size = le(r + 40, 8), cd_offset = le(r + 48, 8);
  }
  if (cd_offset > size || cd_size > size - cd_offset || count > cd_size / 46 + 1) throw ZipError("ZIP inválido");
  const std::string cd = pread_all(fd, cd_offset, cd_size);
  std::vector<ZipMember> out;
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + 46 > cd.size() || cd.compare(pos, 4, "PK\x01\x02") != 0) throw ZipError("diretório central inválido");
    const auto* h = reinterpret_cast<const unsigned char*>(cd.data() + pos);
    ZipMember m;
    m.index = i;
    m.flags = static_cast<std::uint16_t>(le(h + 8, 2));
    m.method = static_cast<std::uint16_t>(le(h + 10, 2));
    std::uint64_t csize = le(h + 20, 4);
    std::uint64_t usize = le(h + 24, 4);
    const std::size_t name_len = le(h + 28, 2), extra_len = le(h + 30, 2), comment_len = le(h + 32, 2);
    m.external = static_cast<std::uint32_t>(le(h + 38, 4));
    if (pos + 46 + name_len + extra_len + comment_len > cd.size()) throw ZipError("diretório central inválido");
    m.stored_name = cd.substr(pos + 46, name_len);
    if (usize == 0xFFFFFFFF || csize == 0xFFFFFFFF) {
      // The ZIP64 field holds the sizes that overflowed, uncompressed first.
      const auto* x = h + 46 + name_len;
      std::size_t xp = 0;
      bool found = false;
      while (xp + 4 <= extra_len) {
        const auto id = le(x + xp, 2), len = le(x + xp + 2, 2);
        if (xp + 4 + len > extra_len) break;
        if (id == 1) {
          const unsigned char* d = x + xp + 4;
          std::size_t at = 0;
          if (usize == 0xFFFFFFFF) {
            if (len < at + 8) break;
            usize = le(d + at, 8);
            at += 8;
          }
          if (csize == 0xFFFFFFFF) {
            if (len < at + 8) break;
            csize = le(d + at, 8);
          }
          found = true;
          break;
        }
        xp += 4 + len;
      }
      if (!found) throw ZipError("ZIP64 inválido");
    }
    m.file_size = usize;
    m.compressed_size = csize;
    std::string norm = m.stored_name.substr(0, m.stored_name.find('\0'));
    for (char& c : norm)
      if (c == '\\') c = '/';
    m.filename = norm;
    out.push_back(std::move(m));
    pos += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

struct MemberFile {
  zip_file_t* f = nullptr;
  ~MemberFile() {
    if (f) ::zip_fclose(f);
  }
};
struct OutFile {
  int fd = -1;
  ~OutFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ZipArchive::ZipArchive(int fd) {
  members_ = read_central_directory(fd);
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw std::filesystem::filesystem_error("dup", std::error_code(errno, std::generic_category()));
  if (::lseek(copy, 0, SEEK_SET) < 0) {
    ::close(copy);
    throw std::filesystem::filesystem_error("lseek", std::error_code(errno, std::generic_category()));
  }
  int err = 0;
  za_ = ::zip_fdopen(copy, ZIP_RDONLY, &err);
  if (!za_) {
    ::close(copy);
    throw ZipError("ZIP ilegível");
  }
  const zip_int64_t n = ::zip_get_num_entries(za_, 0);
  if (n < 0 || static_cast<std::uint64_t>(n) != members_.size()) {
    ::zip_discard(za_);
    za_ = nullptr;
    throw ZipError("diretório central inconsistente");
  }
}

ZipArchive::~ZipArchive() {
  if (za_) ::zip_discard(za_);
}

std::filesystem::path member_target(const std::filesystem::path& folder, const ZipMember& m) {
  // Split by hand: std::filesystem folds "a//b" into "a/b" and would hide an
  // empty component.
  const std::string& name = m.filename;
  bool inside = !name.empty() && name.front() != '/';
  for (std::size_t start = 0; inside && start <= name.size();) {
    const auto slash = std::min(name.find('/', start), name.size());
    const std::string_view part(name.data() + start, slash - start);
    if (part.empty() || part == "." || part == "..") inside = false;
    start = slash + 1;
  }
  if (!inside) throw ArchiveRefused(ArchiveRefused::Kind::escapes_folder, "membro ZIP fora da pasta");
  return folder / name;
}

void read_member(const ZipArchive& archive, const ZipMember& m, const MemberSink& sink,
                 const ExtractCheckpoint& checkpoint) {
  const auto check = [&] {
    if (checkpoint) checkpoint();
  };
  MemberFile in;
  in.f = ::zip_fopen_index(archive.handle(), m.index, 0);
  if (!in.f) throw ZipError("membro ZIP ilegível");
  std::vector<char> buf(kExtractBlock);
  std::uint64_t count = 0;
  while (true) {
    check();
    const zip_int64_t n = ::zip_fread(in.f, buf.data(), buf.size());
    check();
    if (n < 0) throw ZipError("membro ZIP corrompido");
    if (n == 0) break;
    count += static_cast<std::uint64_t>(n);
    if (count > m.file_size) throw ArchiveRefused(ArchiveRefused::Kind::too_long, "membro ZIP maior que o declarado");
    sink(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  if (count != m.file_size) throw ArchiveRefused(ArchiveRefused::Kind::too_short, "membro ZIP menor que o declarado");
}

void extract_member(const ZipArchive& archive, const ZipMember& m, const std::filesystem::path& target,
                    const ExtractCheckpoint& checkpoint) {
  OutFile out;
  out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) os_error("open", target, errno);
  read_member(
      archive, m,
      [&](std::string_view block) {
        try {
          write_all_fd(out.fd, block, target);
        } catch (const FileError& e) {
          os_error("write", target, e.error_number());
        }
      },
      checkpoint);
  const mode_t mode = m.unix_kind() == 0 ? 0644 : ((m.unix_mode() & 0755) | 0400);
  if (::fchmod(out.fd, mode) != 0) os_error("fchmod", target, errno);
  try {
    sync_fd(out.fd, target);
  } catch (const FileError& e) {
    os_error("fsync", target, e.error_number());
  }
}

}  // namespace kvaro
