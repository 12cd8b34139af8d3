#pragma once
// A text of a recommendation (its reason, its signal identity): a value like a
// std::string, kept inside the record up to INLINE_CAPACITY bytes. Every text the
// engine writes on its spin path fits, so making, copying and dropping a record
// takes no heap memory; a longer text (one read back from a map) goes to the heap.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kvaro {

class RecordText {
 public:
  static constexpr std::size_t INLINE_CAPACITY = 115;

  RecordText() noexcept { inline_[0] = '\0'; }
  RecordText(std::string_view text) { assign(text); }                   // NOLINT: a text, as a std::string takes one
  RecordText(const char* text) : RecordText(std::string_view(text)) {}  // NOLINT: see above
  RecordText(const std::string& text) : RecordText(std::string_view(text)) {}  // NOLINT: see above

  RecordText(const RecordText& other) : RecordText(other.view()) {}
  RecordText(RecordText&& other) noexcept : heap_(other.heap_), size_(other.size_) {
    if (heap_ == nullptr) std::memcpy(inline_, other.inline_, size_ + 1);
    other.release();
  }
  RecordText& operator=(const RecordText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  RecordText& operator=(RecordText&& other) noexcept {
    if (this == &other) return *this;
    delete[] heap_;
    size_ = other.size_;
    heap_ = other.heap_;
    if (heap_ == nullptr) std::memcpy(inline_, other.inline_, size_ + 1);
    other.release();
    return *this;
  }
  RecordText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  RecordText& operator=(const char* text) { return *this = std::string_view(text); }
  RecordText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ~RecordText() { delete[] heap_; }

  std::string_view view() const noexcept { return {data(), size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as the text it holds
  std::string str() const { return std::string(view()); }

  const char* data() const noexcept { return heap_ != nullptr ? heap_ : inline_; }
  const char* c_str() const noexcept { return data(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size_; }
  void clear() noexcept {
    delete[] heap_;
    release();
  }

  // `text` may lie in this record's own storage.
  void assign(std::string_view text) {
    if (text.size() <= INLINE_CAPACITY) {
      std::memmove(inline_, text.data(), text.size());
      inline_[text.size()] = '\0';
      delete[] heap_;
      heap_ = nullptr;
    } else {
      char* const copy = new char[text.size() + 1];
      std::memcpy(copy, text.data(), text.size());
      copy[text.size()] = '\0';
      delete[] heap_;
      heap_ = copy;
    }
    size_ = static_cast<std::uint32_t>(text.size());
  }

  friend bool operator==(const RecordText& a, std::string_view b) noexcept { return a.view() == b; }
  // Two records' texts (a template, so that a literal compares as a view).
  template <class Other>
  requires std::same_as<Other, RecordText>
  friend bool operator==(const RecordText& a, const Other& b) noexcept { return a.view() == b.view(); }
  friend std::string operator+(const RecordText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(std::string_view a, const RecordText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const std::string& a, const RecordText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const char* a, const RecordText& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const RecordText& t) { return out << t.view(); }

 private:
  void release() noexcept {
    size_ = 0;
    heap_ = nullptr;
    inline_[0] = '\0';
  }

  char* heap_ = nullptr;  // the text when it is longer than INLINE_CAPACITY
  std::uint32_t size_ = 0;
  char inline_[INLINE_CAPACITY + 1];
};

// The text as a std::string, when there is one.
inline std::optional<std::string> string_of(const std::optional<RecordText>& text) {
  return text ? std::optional<std::string>(text->str()) : std::nullopt;
}

}  // namespace kvaro
