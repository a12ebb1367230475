// Compile-time extraction of the qualified function name ("ns::Class::method")
// from the compiler's decorated function text, so every log record names the
// operation that wrote it without any cost at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivora::detail {

constexpr std::string_view qualifiedFunctionName(std::string_view text)
{
    // A lambda names its enclosing function followed by "::<lambda(...)>".
    if (auto lambda = text.find("::<lambda"); lambda != std::string_view::npos) {
        text = text.substr(0, lambda);
    }
    if (auto with = text.find(" [with "); with != std::string_view::npos) {
        text = text.substr(0, with);
    }
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return text;
    }
    // The opening parenthesis of the parameter list.
    int depth = 0;
    std::size_t open = std::string_view::npos;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')') {
            ++depth;
        } else if (text[i] == '(' && --depth == 0) {
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos) {
        return text;
    }
    // The name starts after the last space outside brackets (the return type
    // comes before it).
    std::size_t start = 0;
    depth = 0;
    for (std::size_t i = open; i-- > 0;) {
        const char c = text[i];
        if (c == '>' || c == ')' || c == ']') {
            ++depth;
        } else if (c == '<' || c == '(' || c == '[') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    std::string_view name = text.substr(start, open - start);
    while (!name.empty() && (name.front() == '*' || name.front() == '&')) {
        name.remove_prefix(1);
    }
    return name;
}

template <std::size_t N>
struct FunctionName {
    char text[N]{};
};

template <std::size_t N>
constexpr FunctionName<N> makeFunctionName(const char (&decorated)[N])
{
    FunctionName<N> result{};
    const std::string_view name = qualifiedFunctionName(std::string_view(decorated, N - 1));
    for (std::size_t i = 0; i < name.size(); ++i) {
        result.text[i] = name[i];
    }
    return result;
}

}  // namespace kivora::detail
