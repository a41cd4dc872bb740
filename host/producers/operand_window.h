// The operand form's window: its objects in a ring of fixed slots.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "program_objects.h"

namespace zveps::producers {

// Operands kept: an image dictionary of every key and a colorimage with a
// procedure per component stay well inside it.
constexpr std::size_t kWindow = 64;

// The operand window: its objects in a ring of fixed slots, the oldest
// dropped for a new one when it is full. A slot is cleared for reuse, not
// freed, so that a long prolog allocates nothing for its operands.
class Window {
public:
    std::size_t size() const { return size_; }
    Object& operator[](std::size_t i) { return slots_[(first_ + i) % kWindow]; }
    const Object& operator[](std::size_t i) const { return slots_[(first_ + i) % kWindow]; }
    // A new object of this kind on top, holding nothing else.
    Object& push(Object::Kind kind) {
        if (size_ == kWindow) {
            first_ = (first_ + 1) % kWindow;
            --size_;
        }
        Object& o = (*this)[size_++];
        o.kind = kind;
        o.number = 0;
        o.truth = false;
        o.text.clear();
        o.numbers.clear();
        o.decoders.clear();
        o.entries.reset();
        return o;
    }
    void push(Object&& o) {
        const Object::Kind kind = o.kind;
        push(kind) = std::move(o);
    }
    void pop_back() { --size_; }
    // Down to n objects, n at most size().
    void resize(std::size_t n) { size_ = n; }
    void clear() { size_ = 0; }

private:
    static_assert((kWindow & (kWindow - 1)) == 0, "the ring's index wraps by a mask");
    std::array<Object, kWindow> slots_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

}  // namespace zveps::producers
