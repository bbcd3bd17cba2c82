#pragma once

#include <QString>

#include <optional>
#include <span>

namespace tv {

// Each closed enumeration of the configuration layer specialises EnumCases with its cases in
// declaration order and offers rawValue(E); parsing and iteration are then shared.
template <typename E>
struct EnumCases;

template <typename E>
std::span<const E> allCases() {
    return EnumCases<E>::all;
}

// Exact, case-sensitive match of the stored raw value; anything else is no case.
template <typename E>
std::optional<E> fromRawValue(const QString& raw) {
    for (E e : allCases<E>()) {
        if (rawValue(e) == raw) return e;
    }
    return std::nullopt;
}

}  // namespace tv
