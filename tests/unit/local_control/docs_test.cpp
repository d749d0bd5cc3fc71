// The interface document and the documentation page as the service serves them: the embedded
// texts are the source files byte for byte, the document describes exactly the device routes
// with their answers, and the page's Content-Security-Policy admits its own script and style.
#include "local_control/docs.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;
namespace docs = local_control::docs;

const std::string kSourceDir = PW_SOURCE_DIR "/src/local_control/docs/";

ordered_json document() {
    return ordered_json::parse(docs::openapi_document());
}

std::vector<std::string> keys(const ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

ordered_json ref(const std::string& schema) {
    return {{"$ref", "#/components/schemas/" + schema}};
}

TEST(DocsEmbedding, ServedTextsAreTheSourceFilesByteForByte) {
    // A configure step that mangled a character (a semicolon, a backslash, an "@") would show
    // here, not only as an odd page in a browser.
    EXPECT_EQ(docs::openapi_document(), tests::slurp(kSourceDir + "openapi.json"));
    EXPECT_EQ(docs::docs_page(), tests::slurp(kSourceDir + "api-docs.html"));
}

TEST(DocsDocument, IsTwoSpaceIndentedJsonWithTheTopLevelKeysInOrder) {
    const auto doc = document();
    EXPECT_EQ(doc.dump(2) + "\n", docs::openapi_document());
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"openapi", "info", "paths", "components",
                                                   "security", "tags"}));
    EXPECT_EQ(doc["openapi"], "3.1.0");
    EXPECT_EQ(doc["info"], ordered_json::parse(R"({
        "title": "Panelwright Local Control API",
        "description": "本机设备状态查询、连接与断开接口；所有设备接口均要求 Bearer 认证。",
        "contact": {"name": "Panelwright"},
        "license": {"name": ""},
        "version": "1"})"));
    EXPECT_EQ(doc["security"], ordered_json::parse(R"([{"bearer_auth": []}])"));
    EXPECT_EQ(doc["tags"],
              ordered_json::parse(R"([{"name": "local-control", "description": "本机设备控制"}])"));
    EXPECT_EQ(doc["components"]["securitySchemes"], ordered_json::parse(R"({
        "bearer_auth": {"type": "http", "scheme": "bearer", "bearerFormat": "opaque"}})"));
}

struct Operation {
    std::string route;  // as the router writes it
    std::string method;
    std::string operation_id;
    std::string summary;
    std::string ok_description;
    std::string ok_schema;
    std::vector<std::pair<std::string, std::string>> errors;  // status, description
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> table{
        {"/v1/devices/{device_id}/connect",
         "post",
         "connect",
         "使用已保存参数连接设备",
         "连接处理完成",
         "ExternalActionResult",
         {{"400", "请求格式不正确"},
          {"401", "访问凭据无效或已撤销"},
          {"403", "Host 或 Origin 不受许可"},
          {"404", "设备不存在"},
          {"409", "设备不可连接或操作冲突"},
          {"422", "设备操作失败"},
          {"429", "请求过于频繁"},
          {"500", "本地控制服务内部错误"},
          {"503", "本地控制服务暂不可用"}}},
        {"/v1/devices/{device_id}/disconnect",
         "post",
         "disconnect",
         "断开设备全部运行会话",
         "断开处理完成",
         "ExternalActionResult",
         {{"400", "请求格式不正确"},
          {"401", "访问凭据无效或已撤销"},
          {"403", "Host 或 Origin 不受许可"},
          {"404", "设备不存在"},
          {"409", "设备操作冲突"},
          {"422", "设备操作失败"},
          {"429", "请求过于频繁"},
          {"500", "本地控制服务内部错误"},
          {"503", "本地控制服务暂不可用"}}},
        {"/v1/state",
         "get",
         "state_handler",
         "读取设备列表与当前状态",
         "当前设备状态快照",
         "ExternalState",
         {{"400", "请求格式不正确"},
          {"401", "访问凭据无效或已撤销"},
          {"403", "Host 或 Origin 不受许可"},
          {"429", "请求过于频繁"},
          {"500", "本地控制服务内部错误"},
          {"503", "本地控制服务暂不可用"}}},
    };
    return table;
}

// The document names the path segment the way its readers expect; the router's name differs.
std::string document_path(std::string route) {
    const std::string from = "{device_id}";
    if (const auto at = route.find(from); at != std::string::npos) {
        route.replace(at, from.size(), "{deviceId}");
    }
    return route;
}

TEST(DocsDocument, PathsAreTheDeviceRoutesInOrder) {
    std::vector<std::string> expected;
    for (const auto& op : operations()) expected.push_back(document_path(op.route));
    EXPECT_EQ(keys(document()["paths"]), expected);
}

TEST(DocsDocument, EachOperationMatchesItsRoute) {
    const auto doc = document();
    const auto device_id = ordered_json::parse(R"([{
        "name": "deviceId", "in": "path", "description": "Panelwright 设备身份",
        "required": true, "schema": {"type": "string"}}])");
    for (const auto& op : operations()) {
        SCOPED_TRACE(op.route);
        const auto& item = doc["paths"][document_path(op.route)];
        ASSERT_EQ(keys(item), std::vector<std::string>{op.method});
        const auto& operation = item[op.method];

        std::vector<std::string> expected_keys{"tags", "summary", "operationId"};
        if (op.method == "post") expected_keys.push_back("parameters");
        expected_keys.push_back("responses");
        EXPECT_EQ(keys(operation), expected_keys);
        EXPECT_EQ(operation["tags"], ordered_json::parse(R"(["local-control"])"));
        EXPECT_EQ(operation["summary"], op.summary);
        EXPECT_EQ(operation["operationId"], op.operation_id);
        if (op.method == "post") {
            EXPECT_EQ(operation["parameters"], device_id);
        }

        ordered_json responses;
        responses["200"] = {{"description", op.ok_description},
                            {"content", {{"application/json", {{"schema", ref(op.ok_schema)}}}}}};
        for (const auto& [status, description] : op.errors) {
            responses[status] = {
                {"description", description},
                {"content", {{"application/json", {{"schema", ref("ErrorBody")}}}}}};
        }
        EXPECT_EQ(operation["responses"], responses);
    }
}

TEST(DocsDocument, SchemasDescribeTheWireRecords) {
    const auto schemas = document()["components"]["schemas"];
    EXPECT_EQ(keys(schemas), (std::vector<std::string>{"ErrorBody", "ExternalActionResult",
                                                       "ExternalDevice", "ExternalState"}));
    const auto string = ordered_json{{"type", "string"}};
    const auto boolean = ordered_json{{"type", "boolean"}};
    const auto nullable = ordered_json::parse(R"({"type": ["string", "null"]})");
    struct Case {
        std::string name;
        std::vector<std::string> required;
        ordered_json properties;
    };
    const std::vector<Case> cases{
        {"ErrorBody",
         {"code", "message", "retryable"},
         {{"code", string}, {"message", string}, {"retryable", boolean}}},
        {"ExternalActionResult",
         {"deviceId", "status", "changed"},
         {{"changed", boolean}, {"deviceId", string}, {"status", string}, {"warning", nullable}}},
        {"ExternalDevice",
         {"id", "alias", "kind", "connectionId", "status"},
         {{"alias", string},
          {"connectionId", string},
          {"id", string},
          {"kind", string},
          {"status", string}}},
        {"ExternalState",
         {"protocolVersion", "statusSequence", "probed", "stale", "devices"},
         {{"devices", {{"type", "array"}, {"items", ref("ExternalDevice")}}},
          {"error", nullable},
          {"probed", boolean},
          {"protocolVersion", {{"type", "integer"}, {"format", "int32"}, {"minimum", 0}}},
          {"stale", boolean},
          {"statusSequence", {{"type", "integer"}, {"format", "int64"}, {"minimum", 0}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& schema = schemas[c.name];
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["required"].get<std::vector<std::string>>(), c.required);
        // ordered_json compares objects in key order, so this also holds the alphabetical order.
        EXPECT_EQ(schema["properties"], c.properties);
        const auto names = keys(schema["properties"]);
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        for (const auto& name : c.required) {
            EXPECT_TRUE(schema["properties"].contains(name)) << name;
        }
    }
}

// Every "$ref" anywhere in the document, in document order.
void collect_refs(const ordered_json& node, std::vector<std::string>& out) {
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            if (key == "$ref") out.push_back(value.get<std::string>());
            collect_refs(value, out);
        }
    } else if (node.is_array()) {
        for (const auto& value : node) collect_refs(value, out);
    }
}

TEST(DocsDocument, EveryReferenceResolves) {
    const auto doc = document();
    std::vector<std::string> refs;
    collect_refs(doc, refs);
    ASSERT_FALSE(refs.empty());
    const std::string prefix = "#/components/schemas/";
    for (const auto& r : refs) {
        ASSERT_TRUE(r.starts_with(prefix)) << r;
        EXPECT_TRUE(doc["components"]["schemas"].contains(r.substr(prefix.size()))) << r;
    }
}

TEST(DocsDocument, HoldsNoRunTimeValue) {
    // The same text answers every request: no port, no address, no token.
    const auto text = docs::openapi_document();
    for (const auto* needle : {"127.0.0.1", "localhost", "servers", "Bearer ey"}) {
        EXPECT_EQ(text.find(needle), std::string_view::npos) << needle;
    }
}

TEST(DocsPage, CarriesItsFixedTexts) {
    const auto page = docs::docs_page();
    for (const auto* needle : {
             "<html lang=\"zh-CN\">",
             "<title>Panelwright API 文档</title>",
             "prefers-color-scheme: dark",
             "只读接口文档：不包含访问凭据，也不提供在线调用。",
             "正在加载接口文档…",
             "href=\"/api-docs/openapi.json\">openapi.json</a>",
             "'/api-docs/openapi.json'",
             "cache: 'no-store'",
             "接口文档加载失败：",
             "设备接口需要 Authorization: Bearer <本次运行凭据>。文档页本身不提供凭据。",
         }) {
        EXPECT_NE(page.find(needle), std::string_view::npos) << needle;
    }
}

TEST(DocsPage, LoadsNothingFromOutsideAndBuildsNoMarkupFromText) {
    const auto page = docs::docs_page();
    for (const auto* needle :
         {"http://", "https://", "src=", "<link", "@import", "url(", "@font-face", "innerHTML",
          "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "new Function"}) {
        EXPECT_EQ(page.find(needle), std::string_view::npos) << needle;
    }
}

std::string between(std::string_view page, std::string_view open, std::string_view close) {
    const auto start = page.find(open);
    const auto end = page.rfind(close);
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) return {};
    return std::string(page.substr(start + open.size(), end - start - open.size()));
}

std::string sha256_base64(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
    std::array<unsigned char, 64> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(size));
    return std::string(reinterpret_cast<const char*>(encoded.data()),
                       static_cast<std::size_t>(length));
}

TEST(DocsCsp, AdmitsExactlyThePageScriptAndStyle) {
    const auto page = docs::docs_page();
    const auto script = between(page, "<script>", "</script>");
    const auto style = between(page, "<style>", "</style>");
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(style.empty());
    EXPECT_EQ(docs::docs_csp(),
              "default-src 'none'; script-src 'sha256-" + sha256_base64(script) +
                  "'; style-src 'sha256-" + sha256_base64(style) +
                  "'; connect-src 'self'; img-src 'none'; base-uri 'none'; form-action 'none'; "
                  "frame-ancestors 'none'");
    // A header value: one line, nothing a client could split on.
    EXPECT_EQ(docs::docs_csp().find_first_of("\r\n"), std::string_view::npos);
    EXPECT_EQ(docs::docs_csp().data(), docs::docs_csp().data());
}

}  // namespace
