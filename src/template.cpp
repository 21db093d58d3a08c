#include "template.hpp"

#include <stdexcept>

std::string fill(std::string_view text, TemplateVars vars, char mark) {
    std::string out;
    out.reserve(text.size() + 256);
    for (;;) {
        const auto open = text.find(mark);
        if (open == std::string_view::npos) break;
        const auto close = text.find(mark, open + 1);
        if (close == std::string_view::npos) throw std::logic_error("unterminated template placeholder");
        const std::string_view key = text.substr(open + 1, close - open - 1);
        const std::string_view* value = nullptr;
        for (const auto& [name, v] : vars)
            if (name == key) value = &v;
        if (!value) throw std::logic_error("no value for template placeholder " + std::string(key));
        out.append(text.substr(0, open));
        out.append(*value);
        text.remove_prefix(close + 1);
    }
    out.append(text);
    return out;
}
