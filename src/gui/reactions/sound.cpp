// The moments' sounds: a short PCM WAV file from the assets folder, played through ALSA
// on a thread of its own so that the window never waits for the sound card.
//
// The program is not linked against ALSA: its library is opened with dlopen on
// the first sound (most sessions play none), and its functions are looked up all
// at once then, so that a library that lacks one counts as missing. Only ALSA's
// header is used here.
#include <alsa/asoundlib.h>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/platform/loaded_library.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/reactions/reactions.hpp"

namespace kvaro::gui::reactions {

namespace {

struct WavClip {
  unsigned channels = 0;
  unsigned rate = 0;
  unsigned bits = 0;
  std::vector<char> data;
};

std::uint32_t wav_u32(const std::vector<char>& b, std::size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("WAV truncado");
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t wav_u16(const std::vector<char>& b, std::size_t at) {
  if (at + 2 > b.size()) throw std::runtime_error("WAV truncado");
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Reads a PCM WAV (8 or 16 bits); throws std::runtime_error for anything else.
WavClip read_wav_clip(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("arquivo de som ilegível");
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    throw std::runtime_error("não é um arquivo WAV");
  WavClip clip;
  bool have_fmt = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = wav_u32(b, at + 4);
    const std::size_t body = at + 8;
    if (body + size > b.size()) throw std::runtime_error("WAV truncado");
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
      if (wav_u16(b, body) != 1) throw std::runtime_error("WAV não PCM");
      clip.channels = wav_u16(b, body + 2);
      clip.rate = wav_u32(b, body + 4);
      clip.bits = wav_u16(b, body + 14);
      have_fmt = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      if (!have_fmt) throw std::runtime_error("WAV sem formato");
      clip.data.assign(b.begin() + static_cast<std::ptrdiff_t>(body),
                       b.begin() + static_cast<std::ptrdiff_t>(body + size));
      break;
    }
    at = body + size + (size & 1);
  }
  if (!have_fmt || clip.data.empty() || clip.channels == 0 || clip.rate == 0 || (clip.bits != 8 && clip.bits != 16))
    throw std::runtime_error("WAV sem áudio utilizável");
  return clip;
}

struct AlsaFunctions {
  decltype(&::snd_strerror) strerror = nullptr;
  decltype(&::snd_lib_error_set_handler) error_set_handler = nullptr;
  decltype(&::snd_pcm_open) open = nullptr;
  decltype(&::snd_pcm_set_params) set_params = nullptr;
  decltype(&::snd_pcm_nonblock) nonblock = nullptr;
  decltype(&::snd_pcm_writei) writei = nullptr;
  decltype(&::snd_pcm_recover) recover = nullptr;
  decltype(&::snd_pcm_drain) drain = nullptr;
  decltype(&::snd_pcm_close) close = nullptr;
};

struct AlsaLibrary {
  AlsaFunctions functions;
  std::string error;  // "" once loaded
};

// ALSA's own messages on standard error are replaced by the debug line below.
void alsa_silent_errors(const char*, int, const char*, int, const char*, ...) {}

AlsaLibrary load_alsa() {
  AlsaLibrary a;
  std::string& e = a.error;
  void* const library = open_library("libasound.so.2", e);
  if (library == nullptr) return a;
  AlsaFunctions& f = a.functions;
  find_function(library, "snd_strerror", f.strerror, e);
  find_function(library, "snd_lib_error_set_handler", f.error_set_handler, e);
  find_function(library, "snd_pcm_open", f.open, e);
  find_function(library, "snd_pcm_set_params", f.set_params, e);
  find_function(library, "snd_pcm_nonblock", f.nonblock, e);
  find_function(library, "snd_pcm_writei", f.writei, e);
  find_function(library, "snd_pcm_recover", f.recover, e);
  find_function(library, "snd_pcm_drain", f.drain, e);
  find_function(library, "snd_pcm_close", f.close, e);
  if (!e.empty()) {
    a.functions = {};  // the library stays mapped, unused
    return a;
  }
  f.error_set_handler(alsa_silent_errors);
  return a;
}

// The library's functions, loaded on the first call; throws std::runtime_error
// when it cannot be used.
const AlsaFunctions& alsa() {
  static const AlsaLibrary library = load_alsa();
  if (!library.error.empty()) throw std::runtime_error("ALSA indisponível: " + library.error);
  return library.functions;
}

void alsa_check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + alsa().strerror(rc));
}

// Writes the clip and closes the device; runs on the playback thread, once the
// device is open (so the library is loaded).
void play_clip_on(snd_pcm_t* pcm, const WavClip& clip) {
  const AlsaFunctions& a = alsa();
  const std::size_t frame_bytes = clip.channels * (clip.bits / 8);
  std::size_t frames = clip.data.size() / frame_bytes;
  const char* p = clip.data.data();
  a.nonblock(pcm, 0);
  while (frames > 0) {
    snd_pcm_sframes_t n = a.writei(pcm, p, frames);
    if (n < 0) n = a.recover(pcm, static_cast<int>(n), 1);
    if (n < 0) break;
    frames -= static_cast<std::size_t>(n);
    p += static_cast<std::size_t>(n) * frame_bytes;
  }
  a.drain(pcm);
  a.close(pcm);
}

}  // namespace

std::filesystem::path sound_path(const std::string& kind) {
  if (kind == "goal") return theme::asset_path({"sounds", "meta.wav"});
  if (kind == "stop") return theme::asset_path({"sounds", "stop.wav"});
  return {};
}

bool play_sound(const std::string& kind) {
  try {
    if (kind != "goal" && kind != "stop") throw std::invalid_argument("tipo de som desconhecido: " + kind);
    const std::filesystem::path path = sound_path(kind);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    auto clip = std::make_shared<WavClip>(read_wav_clip(path));
    const AlsaFunctions& a = alsa();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking open: a busy or missing device answers at once instead of waiting.
    alsa_check(a.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), "snd_pcm_open");
    const int rc = a.set_params(pcm, clip->bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                                SND_PCM_ACCESS_RW_INTERLEAVED, clip->channels, clip->rate, 1, 200000);
    if (rc < 0) {
      a.close(pcm);
      alsa_check(rc, "snd_pcm_set_params");
    }
    std::thread([pcm, clip] { play_clip_on(pcm, *clip); }).detach();
    return true;
  } catch (const std::exception& e) {
    log(LogLevel::debug, "gui.moments", std::string("som do momento indisponível: ") + e.what());
    return false;
  }
}

}  // namespace kvaro::gui::reactions
