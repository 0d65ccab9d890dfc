#pragma once
// The new measurement files of a tag, kept compactly: a first run over years
// of files holds hundreds of thousands of them at once.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace picker {

/// The new measurement files of a tag: (measurement time, file path),
/// oldest first once sorted. Not the file index of INDEX_DIR, which keeps
/// what is known of every file of a tag between runs. A path's folder (up
/// to its last separator) is kept once for all files in it, the file names
/// back to back in one buffer: a file costs its name's bytes and 16 more.
class NewFiles {
 public:
  /// One file: `first` its measurement time (UTC seconds), `second` its
  /// path.
  struct Entry {
    std::int64_t first;
    std::string second;
  };

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    const_iterator() = default;
    Entry operator*() const { return (*list_)[at_]; }
    Entry operator[](difference_type n) const { return (*list_)[at_ + static_cast<std::size_t>(n)]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(list_, at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(list_, at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += static_cast<std::size_t>(n), *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= static_cast<std::size_t>(n), *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    friend class NewFiles;
    const_iterator(const NewFiles* list, std::size_t at) : list_(list), at_(at) {}
    const NewFiles* list_ = nullptr;
    std::size_t at_ = 0;
  };

  NewFiles() = default;
  NewFiles(std::initializer_list<std::pair<std::int64_t, std::string_view>> files);

  /// Makes room for `count` files whose names take `name_bytes` in all.
  void reserve(std::size_t count, std::size_t name_bytes);

  /// Adds the file at `path`, measured at `when`, at the end. Throws
  /// std::length_error for a file name (the part after the last separator)
  /// of 64 KiB or more, or beyond 4 GiB of names.
  void emplace_back(std::int64_t when, std::string_view path);

  /// Orders the files by measurement time; equal times keep their order.
  void sort_by_time();

  /// Keeps the first `count` files (never more than there are). The names
  /// of those dropped keep their bytes until the list goes.
  void resize(std::size_t count);

  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }
  Entry operator[](std::size_t i) const {
    const File& f = files_[i];
    return {f.when, folders_[f.folder] + names_.substr(f.name_at, f.name_size)};
  }
  Entry back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

 private:
  struct File {
    std::int64_t when;
    std::uint32_t name_at;
    std::uint16_t name_size;
    std::uint16_t folder;
  };
  std::vector<File> files_;
  std::vector<std::string> folders_;  ///< distinct path heads up to a separator, usually one
  std::string names_;                 ///< every file name, back to back
};

}  // namespace picker
