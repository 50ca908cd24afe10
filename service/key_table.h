#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zendra {

// A table from 64-bit word keys (WordKey) to values, filled once and then only read. The
// service looks a word up in several such tables for every word of every article; an
// open-addressed array answers with one or two reads of adjacent memory, where a node-based
// map chases a pointer and divides for its bucket.
template <typename Value> class KeyTable {
public:
    void reserve(std::size_t count)
    {
        std::size_t capacity = 16;
        while (capacity < count * 2) {
            capacity *= 2;
        }
        if (capacity > m_slots.size()) {
            std::vector<Slot> old = std::move(m_slots);
            m_slots.assign(capacity, Slot{});
            m_size = 0;
            for (Slot& slot : old) {
                if (slot.key != kFree) {
                    insert(slot.key, std::move(slot.value));
                }
            }
        }
    }

    // Keeps the first value given for a key, as emplace does.
    void insert(std::uint64_t key, Value value)
    {
        if ((m_size + 1) * 2 > m_slots.size()) {
            reserve(m_size + 1);
        }
        key = stored(key);
        Slot& slot = m_slots[place(key)];
        if (slot.key == kFree) {
            slot = Slot{key, std::move(value)};
            ++m_size;
        }
    }

    const Value* find(std::uint64_t key) const
    {
        if (m_slots.empty()) {
            return nullptr;
        }
        const Slot& slot = m_slots[place(stored(key))];
        return slot.key != kFree ? &slot.value : nullptr;
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    // A free slot holds key 0; a word whose key is 0 is stored as 1, so a table is no bigger
    // than its keys and values.
    static constexpr std::uint64_t kFree = 0;
    static std::uint64_t stored(std::uint64_t key) { return key == kFree ? 1 : key; }

    struct Slot {
        std::uint64_t key = kFree;
        Value value{};
    };

    // The key's own slot, or the first free one after it.
    std::size_t place(std::uint64_t key) const
    {
        const std::size_t mask = m_slots.size() - 1;
        // FNV's low bits follow the last byte closely; the multiplication spreads the high ones down.
        std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (m_slots[at].key != kFree && m_slots[at].key != key) {
            at = (at + 1) & mask;
        }
        return at;
    }

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
};

} // namespace zendra
