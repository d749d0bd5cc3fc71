// The argument readers' rejection texts: the key and command around a reason that names the
// value found as every other type mismatch does.
#include "context/args.hpp"

#include "foundation/text.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using nlohmann::json;

struct ArgCase {
    const char* name;
    json body;
    std::function<std::string(const app::args::Reader&)> read;  // the error text, or "" on success
    std::string error;
};

template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
    return r ? std::string() : r.error();
}

class ArgErrors : public testing::TestWithParam<ArgCase> {};

TEST_P(ArgErrors, RejectWithTheFullText) {
    const std::string command = "cmd";
    const app::args::Reader reader(command, GetParam().body);
    EXPECT_EQ(GetParam().read(reader), GetParam().error);
}

const auto text_of = [](const app::args::Reader& r) { return error_of(r.text("k")); };
const auto u32_of = [](const app::args::Reader& r) { return error_of(r.u32("k")); };

INSTANTIATE_TEST_SUITE_P(
    Table, ArgErrors,
    testing::Values(
        ArgCase{"text", json{{"k", "a"}}, text_of, ""},
        ArgCase{"text_given_a_float", json{{"k", 2.5}}, text_of,
                "invalid args `k` for command `cmd`: invalid type: floating point `2.5`, expected "
                "a string"},
        ArgCase{"text_given_a_large_float", json{{"k", 1e20}}, text_of,
                "invalid args `k` for command `cmd`: invalid type: floating point `1e20`, expected "
                "a string"},
        ArgCase{"text_given_a_map", json{{"k", json::object()}}, text_of,
                "invalid args `k` for command `cmd`: invalid type: map, expected a string"},
        ArgCase{"missing_key", json::object(), text_of,
                "invalid args `k` for command `cmd`: command cmd missing required key k"},
        ArgCase{"bytes_payload", json::binary({1}), text_of,
                "invalid args `k` for command `cmd`: command cmd expected a value for key k but "
                "the IPC "
                "call used a bytes payload"},
        ArgCase{"boolean_given_text", json{{"k", "true"}},
                [](const app::args::Reader& r) { return error_of(r.boolean("k")); },
                "invalid args `k` for command `cmd`: invalid type: string \"true\", expected a "
                "boolean"},
        ArgCase{"u32_signed_from_code", json{{"k", std::int64_t{7}}}, u32_of, ""},
        ArgCase{"u32_too_big", json{{"k", 4294967296ull}}, u32_of,
                "invalid args `k` for command `cmd`: invalid value: integer `4294967296`, expected "
                "u32"},
        ArgCase{"u32_negative", json{{"k", -1}}, u32_of,
                "invalid args `k` for command `cmd`: invalid value: integer `-1`, expected u32"},
        ArgCase{"u32_given_a_sequence", json{{"k", json::array()}}, u32_of,
                "invalid args `k` for command `cmd`: invalid type: sequence, expected u32"},
        ArgCase{"list_element_not_text", json{{"k", json::array({"a", nullptr})}},
                [](const app::args::Reader& r) { return error_of(r.text_list("k")); },
                "invalid args `k` for command `cmd`: invalid type: null, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// The context-level names are foundation's, value for value.
TEST(Describe, IsFoundationsNaming) {
    for (const json& v : {json(nullptr), json(true), json(-3), json(3u), json(0.5), json("a\n"),
                          json::array(), json::object(), json::binary({})}) {
        EXPECT_EQ(app::args::describe(v), text::describe_json(v)) << v.dump();
        EXPECT_EQ(app::args::invalid_type(v, "u16"), text::invalid_type(v, "u16")) << v.dump();
    }
}

}  // namespace
