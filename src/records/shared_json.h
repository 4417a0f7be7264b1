#pragma once

// The JSON form of a shared list: that of its values.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "records/shared.h"

namespace dravik::json {

// Elements whose texts a save records, so that later writes copy an unchanged element's text
// instead of writing it again: those that rarely change once made and make up most of a saved
// state. Set where the element's form is declared.
template <class T>
inline constexpr bool kKeepsWrittenText = false;

template <class T>
class ElementRecorder;

// Where the elements of the lists in one written text lie in it. The elements are held, so an
// element's address names the one value its text was written from: a change clones a value
// that is held elsewhere. The text is the one the store keeps, so the texts cost no memory of
// their own.
template <class T>
class ElementTexts {
 public:
  // What the last recorded write left, for every later write to copy from; none before it.
  static std::shared_ptr<const ElementTexts> last() {
    return slot().load(std::memory_order_acquire);
  }

  // The text of `element` when it is the very value written there.
  std::optional<std::string_view> find(const Shared<T>& element) const {
    const T* key = &element.get();
    auto found = std::lower_bound(placed_.begin(), placed_.end(), key, before);
    if (found == placed_.end() || &found->element.get() != key) return std::nullopt;
    return std::string_view(*text_).substr(found->offset, found->size);
  }

 private:
  friend class ElementRecorder<T>;
  struct Placed {
    Shared<T> element;
    std::size_t offset;
    std::size_t size;
  };
  static bool before(const Placed& placed, const T* key) {
    return std::less<const T*>()(&placed.element.get(), key);
  }
  static std::atomic<std::shared_ptr<const ElementTexts>>& slot() {
    static std::atomic<std::shared_ptr<const ElementTexts>> last;
    return last;
  }

  std::shared_ptr<const std::string> text_;
  std::vector<Placed> placed_;  // by the element's address
};

// While it lives, records where the elements of the lists written into `out` on this thread
// lie; publish() then hands them to every later write.
template <class T>
class ElementRecorder {
 public:
  explicit ElementRecorder(const std::string& out) : out_(out), outer_(current()) {
    current() = this;
  }
  ~ElementRecorder() { current() = outer_; }
  ElementRecorder(const ElementRecorder&) = delete;
  ElementRecorder& operator=(const ElementRecorder&) = delete;

  // `text`: what was written into `out`, complete.
  void publish(std::shared_ptr<const std::string> text) {
    auto texts = std::make_shared<ElementTexts<T>>();
    texts->text_ = std::move(text);
    texts->placed_ = std::move(placed_);
    std::sort(texts->placed_.begin(), texts->placed_.end(), [](const auto& a, const auto& b) {
      return std::less<const T*>()(&a.element.get(), &b.element.get());
    });
    ElementTexts<T>::slot().store(std::move(texts), std::memory_order_release);
  }

  // The recorder of writes into `out`, if any.
  static ElementRecorder* of(const std::string& out) {
    ElementRecorder* recorder = current();
    return recorder != nullptr && &recorder->out_ == &out ? recorder : nullptr;
  }
  void add(const Shared<T>& element, std::size_t offset, std::size_t size) {
    placed_.push_back({element, offset, size});
  }

 private:
  static ElementRecorder*& current() {
    thread_local ElementRecorder* recorder = nullptr;
    return recorder;
  }

  const std::string& out_;
  ElementRecorder* outer_;
  std::vector<typename ElementTexts<T>::Placed> placed_;
};

// Written, read and printed as the list of its values.
template <class T>
struct Codec<SharedList<T>> {
  static void write_text(std::string& out, const SharedList<T>& v) {
    out += '[';
    const auto& items = v.items();
    if constexpr (kKeepsWrittenText<T>) {
      const auto written = ElementTexts<T>::last();
      ElementRecorder<T>* recorder = ElementRecorder<T>::of(out);
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        const std::size_t from = out.size();
        if (auto text = written ? written->find(items[i]) : std::nullopt) {
          out += *text;
        } else {
          Codec<T>::write_text(out, items[i].get());
        }
        if (recorder) recorder->add(items[i], from, out.size() - from);
      }
    } else {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        Codec<T>::write_text(out, items[i].get());
      }
    }
    out += ']';
  }
  static nlohmann::json to_value(const SharedList<T>& v) {
    auto out = nlohmann::json::array();
    for (const auto& element : v) out.push_back(Codec<T>::to_value(element));
    return out;
  }
  static SharedList<T> read(const Node& n, const Reader& r) {
    return SharedList<T>(Codec<std::vector<T>>::read(n, r));
  }
  static void debug(std::string& out, const SharedList<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      Codec<T>::debug(out, v[i]);
    }
    out += ']';
  }
};

}  // namespace dravik::json
