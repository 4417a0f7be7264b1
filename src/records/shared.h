#pragma once

// Copy-on-write holders for the large parts of the state (history entries,
// the history list, conversation messages). Copies share the held value, so
// copying the whole state costs a pointer per shared part; a change clones
// only the parts it touches.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace dravik {

// One value held by reference count; `mutate` clones it while it is shared.
template <class T>
class Shared {
 public:
  Shared() : node_(empty_node()) { retain(node_); }
  Shared(const T& value) : node_(new Node(value)) {}
  Shared(T&& value) : node_(new Node(std::move(value))) {}
  Shared(const Shared& other) noexcept : node_(other.node_) { retain(node_); }
  Shared(Shared&& other) noexcept : node_(other.node_) {
    other.node_ = empty_node();
    retain(other.node_);
  }
  Shared& operator=(Shared other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~Shared() { release(node_); }

  const T& get() const { return node_->value; }
  const T& operator*() const { return node_->value; }
  const T* operator->() const { return &node_->value; }

  // The value for changing: this holder's own from here on.
  T& mutate() {
    // The acquire pairs with the release of the last other holder, so its
    // reads of the value are over before this one writes.
    if (node_->refs.load(std::memory_order_acquire) != 1) {
      Node* copy = new Node(node_->value);
      release(node_);
      node_ = copy;
    }
    return node_->value;
  }

  // Whether both hold the very same value (then they are equal without a look).
  bool same_as(const Shared& other) const { return node_ == other.node_; }

  friend bool operator==(const Shared& a, const Shared& b) {
    return a.node_ == b.node_ || a.node_->value == b.node_->value;
  }

 private:
  struct Node {
    template <class... Args>
    explicit Node(Args&&... args) : value(std::forward<Args>(args)...) {}
    std::atomic<std::size_t> refs{1};
    T value;
  };

  // Default and moved-from holders share one empty value that is never freed.
  static Node* empty_node() {
    static Node* node = new Node();
    return node;
  }
  static void retain(Node* node) { node->refs.fetch_add(1, std::memory_order_relaxed); }
  static void release(Node* node) {
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
  }

  Node* node_;
};

// A list whose elements and whose element order are both shared between
// copies. Reading never clones: every read access is const, also on a list
// that may be changed. Changes are spelled out (`mutate`, `push_back`,
// `insert`, `erase`, ...) and clone the list of pointers and the one element
// they touch, when shared.
template <class T>
class SharedList {
  using Items = std::vector<Shared<T>>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    explicit const_iterator(typename Items::const_iterator it) : it_(it) {}

    reference operator*() const { return it_->get(); }
    pointer operator->() const { return &it_->get(); }
    reference operator[](difference_type n) const { return it_[n].get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++it_;
      return old;
    }
    const_iterator& operator--() {
      --it_;
      return *this;
    }
    const_iterator operator--(int) {
      auto old = *this;
      --it_;
      return old;
    }
    const_iterator& operator+=(difference_type n) {
      it_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      it_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) { return a.it_ - b.it_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.it_ == b.it_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.it_ <=> b.it_;
    }

   private:
    typename Items::const_iterator it_;
  };
  using iterator = const_iterator;
  using value_type = T;
  using size_type = std::size_t;

  SharedList() = default;
  SharedList(std::initializer_list<T> values) : SharedList(std::vector<T>(values)) {}
  SharedList(std::vector<T> values) {
    Items items;
    items.reserve(values.size());
    for (auto& value : values) items.emplace_back(std::move(value));
    items_ = Shared<Items>(std::move(items));
  }

  std::size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  const T& operator[](std::size_t i) const { return (*items_)[i].get(); }
  const T& at(std::size_t i) const { return items_->at(i).get(); }
  const T& front() const { return items_->front().get(); }
  const T& back() const { return items_->back().get(); }
  const_iterator begin() const { return const_iterator(items_->cbegin()); }
  const_iterator end() const { return const_iterator(items_->cend()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  T& mutate(std::size_t i) { return items_.mutate()[i].mutate(); }
  T& mutate(const_iterator position) { return mutate(index_of(position)); }
  T& mutate_front() { return items_.mutate().front().mutate(); }
  T& mutate_back() { return items_.mutate().back().mutate(); }

  void push_back(T value) { items_.mutate().emplace_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return items_.mutate().emplace_back(T(std::forward<Args>(args)...)).mutate();
  }
  const_iterator insert(const_iterator position, T value) {
    const std::size_t i = index_of(position);
    Items& items = items_.mutate();
    items.emplace(items.begin() + static_cast<std::ptrdiff_t>(i), std::move(value));
    return begin() + static_cast<std::ptrdiff_t>(i);
  }
  const_iterator erase(const_iterator position) { return erase(position, position + 1); }
  const_iterator erase(const_iterator first, const_iterator last) {
    const std::size_t from = index_of(first);
    const std::size_t to = index_of(last);
    Items& items = items_.mutate();
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(from),
                items.begin() + static_cast<std::ptrdiff_t>(to));
    return begin() + static_cast<std::ptrdiff_t>(from);
  }
  void pop_back() { items_.mutate().pop_back(); }
  void clear() { items_ = Shared<Items>(); }
  void resize(std::size_t size) { items_.mutate().resize(size); }
  void reserve(std::size_t size) { items_.mutate().reserve(size); }

  // Removes the elements `pred` holds for; the others stay shared.
  template <class Pred>
  friend std::size_t erase_if(SharedList& list, Pred pred) {
    std::size_t count = 0;
    for (const auto& value : list) count += pred(value) ? 1 : 0;
    if (count == 0) return 0;
    std::erase_if(list.items_.mutate(), [&](const Shared<T>& item) { return pred(item.get()); });
    return count;
  }

  // For the state differ and the writer: the shared holders themselves.
  const Items& items() const { return *items_; }
  bool same_as(const SharedList& other) const { return items_.same_as(other.items_); }

  friend bool operator==(const SharedList& a, const SharedList& b) { return a.items_ == b.items_; }

 private:
  std::size_t index_of(const_iterator position) const {
    return static_cast<std::size_t>(position - begin());
  }

  Shared<Items> items_;
};

}  // namespace dravik
