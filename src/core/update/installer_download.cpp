// The verified download of the remembered release's installer: a private
// folder, the body streamed through the shared verified download in whole
// 64 KiB chunks, and the file named and remembered only once its size and
// SHA-256 match the signed record.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/steady_clock.hpp"
#include "util/verified_download.hpp"

namespace kvaro::update {

namespace {

namespace fs = std::filesystem;

// The download's limits: 300 s to connect and for each wait for data, and for
// the whole transfer those 300 s plus one second for every 32 KiB of the
// signed size (a line slower than 256 kbit/s gives up; 100 MB gets 56 min).
constexpr std::chrono::seconds kDownloadTimeout{300};
constexpr std::uint64_t kSlowestBytesPerSecond = 32 * 1024;

std::chrono::milliseconds whole_download_limit(std::uint64_t size) {
  if (auto seam = current_trust().download_limit) return *seam;
  return kDownloadTimeout +
         std::chrono::seconds(static_cast<std::chrono::seconds::rep>(size / kSlowestBytesPerSecond + 1));
}

// Hands the verified download whole 64 KiB chunks (the last one shorter), so
// that every progress report falls on a chunk boundary, and reports progress
// once each chunk has been written and hashed. What the progress callback
// throws stops the transfer and is rethrown once the transport has returned.
class ChunkingOpener : public Opener {
 public:
  ChunkingOpener(Opener& inner, std::uint64_t total, const ProgressCallback& on_progress,
                 std::optional<std::uint64_t>& declared_length)
      : inner_(inner), total_(total), on_progress_(on_progress), declared_length_(declared_length) {}

  void fetch(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
             std::chrono::seconds /*timeout*/, const std::function<bool(const HttpHead&)>& on_head,
             const std::function<bool(const char*, std::size_t)>& on_block) override {
    std::string buffer;
    buffer.reserve(kDownloadBlock);
    std::uint64_t passed = 0;
    bool stopped = false;
    const auto pass = [&](const char* data, std::size_t n) -> bool {
      if (!on_block(data, n)) return false;
      passed += n;
      if (on_progress_) {
        try {
          on_progress_(passed, total_);
        } catch (...) {
          failure_ = std::current_exception();
          return false;
        }
      }
      return true;
    };
    const auto head = [&](const HttpHead& h) {
      const auto lengths = h.get_all("Content-Length");
      if (lengths.size() == 1 && !lengths[0].empty() && lengths[0].size() < 19 &&
          lengths[0].find_first_not_of("0123456789") == std::string::npos)
        declared_length_ = std::stoull(lengths[0]);
      return on_head(h);
    };
    inner_.fetch(url, headers, kDownloadTimeout, head, [&](const char* data, std::size_t n) -> bool {
      while (n > 0) {
        const std::size_t take = std::min(n, kDownloadBlock - buffer.size());
        buffer.append(data, take);
        data += take;
        n -= take;
        if (buffer.size() == kDownloadBlock) {
          if (!pass(buffer.data(), buffer.size())) {
            stopped = true;
            return false;
          }
          buffer.clear();
        }
      }
      return true;
    });
    if (failure_) std::rethrow_exception(failure_);
    if (!stopped && !buffer.empty()) {
      pass(buffer.data(), buffer.size());
      if (failure_) std::rethrow_exception(failure_);
    }
  }

 private:
  Opener& inner_;
  std::uint64_t total_;
  const ProgressCallback& on_progress_;
  std::optional<std::uint64_t>& declared_length_;
  std::exception_ptr failure_;
};

// Bytes above 127 are allowed in the path by the feed's rules; on the wire
// they travel percent-encoded.
std::string wire_url(const std::string& url) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    if (c >= 128) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::pair<bool, std::string> ServerClient::download_update(const std::optional<fs::path>& save_dir,
                                                           const ProgressCallback& on_progress) {
  _check_requests();
  auto [ok, data] = get_update_download_url();
  if (!ok) {
    if (data.is_object() && data.contains("error") && data["error"].is_string())
      return {false, data["error"].get<std::string>()};
    return {false, "Nenhuma atualização disponível"};
  }
  Json release;
  try {
    release = _validate_release(data);
  } catch (const std::exception&) {
    // The rule's own text is for no one: the feed as a whole is refused.
    return {false, "Feed de atualização inválido."};
  }
  const std::string version = release["version"].get<std::string>();
  const auto size = release["size"].get<std::uint64_t>();
  std::string sha = release["sha256"].get<std::string>();
  for (char& c : sha)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');

  // A fresh private folder for this call alone.
  std::error_code ec;
  const fs::path parent = save_dir ? fs::absolute(*save_dir, ec) : fs::temp_directory_path(ec);
  if (ec) return {false, "Não foi possível criar a pasta temporária para atualização."};
  std::string pattern = (parent / "kvaro-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return {false, "Não foi possível criar a pasta temporária para atualização."};
  const fs::path folder = fs::path(pattern).lexically_normal();
  const fs::path installer = folder / ("Kvaro-Setup-" + version + platform_row().installer_suffix);
  fs::path partial = installer;
  partial += ".downloading";

  int fd = -1;
  std::optional<std::uint64_t> declared_length;
  const auto clean_up = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::error_code ignored;  // a file that is already gone is what we want
    fs::remove(partial, ignored);
    fs::remove(installer, ignored);
    fs::remove_all(folder, ignored);
  };
  try {
    fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "criar " + partial.filename().string());

    const UpdateTrust trust = current_trust();
    HttpsOptions options;
    options.ca_file = trust.ca_file;
    options.deadline = steady_now() + whole_download_limit(size);
    HttpsOpener transport(options);
    ChunkingOpener chunks(transport, size, on_progress, declared_length);
    ExpectedFile expected{wire_url(json_string_at(release, "url")), size, sha};
    verified_download(expected, chunks, {}, fd);
    if (::close(fd) != 0) {
      fd = -1;
      throw std::system_error(errno, std::generic_category(), "fechar download");
    }
    fd = -1;
    // The folder is this call's own and fresh: nothing can already hold the name.
    rename_no_replace(partial, installer);
    {
      AnnotatedLock lock(mutex_);
      verified_downloads_[installer.string()] = release;
    }
    return {true, installer.string()};
  } catch (const DownloadRefused& refusal) {
    clean_up();
    using Kind = DownloadRefused::Kind;
    switch (refusal.kind()) {
      case Kind::bad_answer:
        return {false, "Erro ao baixar atualização: Servidor de download indisponível ou redirecionamento recusado"};
      case Kind::exceeds_size:
        return {false, "Erro ao baixar atualização: Tamanho do arquivo inválido"};
      case Kind::bad_head:
        // The head announced another length (or a coding): the body cannot be the signed file.
        if (declared_length && *declared_length > size)
          return {false, "Erro ao baixar atualização: Tamanho do arquivo inválido"};
        [[fallthrough]];
      default:
        return {false, "Erro ao baixar atualização: Integridade inválida: tamanho ou SHA256 não confere"};
    }
  } catch (const std::exception& e) {
    clean_up();
    return {false, std::string("Erro ao baixar atualização: ") + e.what()};
  } catch (...) {
    clean_up();
    return {false, "Erro ao baixar atualização: erro desconhecido"};
  }
}

}  // namespace kvaro::update
