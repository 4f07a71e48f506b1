// Calls any slot of the host table with arguments taken from a source, by
// the slot's prototype: the table-wide tests and the fuzz target use it.
#pragma once

#include <tuple>

#include "renderer/art_info.h"

namespace art {

namespace detail {
template <class Source, class R, class... A>
void invoke(R (*fn)(A...), Source &src) {
    std::tuple<A...> args{src.template get<A>()...};  // in parameter order
    std::apply(fn, args);
}
}  // namespace detail

// Source::get<T>() gives the next argument of type T.
template <class Source>
void callSlot(int32_t index, Source &src) {
    const struct ART_functions &t = ART_functions.table;
    switch (index) {
#define ART_ENTRY(index, name, kind, opcode, ret, params, payload) \
    case index:                                                      \
        detail::invoke(t.name, src);                                 \
        break;
#include "renderer/art_entries.def"
#undef ART_ENTRY
        default:
            break;
    }
}

}  // namespace art
