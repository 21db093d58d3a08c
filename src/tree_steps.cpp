/*
 * Turns an order of parts into lines of text that refer to files by position, so the list of
 * outputs is laid out first and the later indices are computed from that layout.
 */
#include "tree_steps.hpp"

#include <stdexcept>

#include "partition.hpp"

std::string one_unit_stamp(const PlanRequest& request) { return request.plan.stem + ".tree"; }

std::string tree_steps(const PlanRequest& request, const std::vector<std::size_t>& order) {
    // A space or comma in the stem would split one name into two fields, and a line feed would end
    // its line early.
    if (request.plan.stem.find_first_of(" ,:\n") != std::string::npos)
        throw std::runtime_error("STEM needs a stem without spaces, commas or colons for these steps, not \"" +
                                 request.plan.stem + "\"");
    const std::string cpp = "_" + request.plan.stem + ".cpp", hpp = "_" + request.plan.stem + ".hpp";
    const auto joined = [](const std::vector<std::string>& words, char by) {
        std::string line;
        for (const std::string& word : words) line += (line.empty() ? "" : std::string(1, by)) + word;
        return line + "\n";
    };
    // The unit's step lists its source before its header, so the header is 1:1.
    if (order.empty())
        return joined({one_unit_stamp(request)}, ' ') + joined({"0", "0", cpp + "," + hpp}, ' ') +
               joined({"1:1", "1:0"}, ' ');
    // The check's outputs: each part's stamp and list (part n's stamp at 2n),
    // the aggregate, then the parts' headers.
    const std::size_t parts = order.size();
    const auto part = [&](std::size_t n, const char* suffix) { return part_stem(request.plan.prefix, n) + suffix; };
    std::vector<std::string> outputs;
    for (std::size_t n = 0; n < parts; ++n) {
        outputs.push_back(part(n, ".stamp"));
        outputs.push_back(part(n, ".list"));
    }
    outputs.push_back(cpp);
    outputs.push_back(hpp);
    for (std::size_t n = 0; n < parts; ++n) outputs.push_back("_" + part(n, ".hpp"));
    std::string text = joined(outputs, ' ');
    // With order {1, 0}, stamps and lists take 0 to 3, the source 4, the header 5 and the part
    // headers 6 and 7, giving 0:5 0:4 1:0 0:7 2:0 0:6.
    std::vector<std::string> files{"0:" + std::to_string(2 * parts + 1), "0:" + std::to_string(2 * parts)};
    for (std::size_t step = 0; step < parts; ++step) {
        // The order must name each part below its size once, or a part gets no step.
        const std::size_t n = order[step];
        text += joined({std::to_string(2 * n), std::to_string(n), "_" + part(n, ".cpp")}, ' ');
        files.push_back(std::to_string(step + 1) + ":0");
        files.push_back("0:" + std::to_string(2 * parts + 2 + n));
    }
    return text + joined(files, ' ');
}
