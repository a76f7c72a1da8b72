#pragma once

#include <utility>
#include <vector>

namespace vl {

// A small map that remembers insertion order, for data whose order shows in written files.
// Lookups are linear: the maps it holds are a handful of entries.
template <typename K, typename V>
class OrderedMap {
public:
    using Entry = std::pair<K, V>;

    V* find(const K& key) {
        for (auto& e : _entries) {
            if (e.first == key) {
                return &e.second;
            }
        }
        return nullptr;
    }
    const V* find(const K& key) const { return const_cast<OrderedMap*>(this)->find(key); }
    bool contains(const K& key) const { return find(key) != nullptr; }

    // The existing value, or a default one appended at the end.
    V& operator[](const K& key) {
        if (V* v = find(key)) {
            return *v;
        }
        _entries.emplace_back(key, V{});
        return _entries.back().second;
    }
    void insertOrAssign(const K& key, V value) { (*this)[key] = std::move(value); }
    // Removes the key's entry, keeping the order of the others; false when there was none.
    bool erase(const K& key) {
        return std::erase_if(_entries, [&key](const Entry& e) { return e.first == key; }) > 0;
    }

    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }
    auto begin() { return _entries.begin(); }
    auto end() { return _entries.end(); }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    void clear() { _entries.clear(); }
    bool operator==(const OrderedMap&) const = default;

private:
    std::vector<Entry> _entries;
};

} // namespace vl
