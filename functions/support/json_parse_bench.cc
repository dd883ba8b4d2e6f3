// The cost of a large CDP answer: parsing it into JsonValues, reading it
// the way the snapshot does (member lookups node by node) and letting it
// go.
//
//   json_parse_bench [google benchmark flags]
//
// The answers are an Accessibility.getFullAXTree answer and a
// DOMSnapshot.captureSnapshot one. By default both are made up here in
// the shape Chromium gives for the benchmark's outline page (bench/
// gen_site.py): 9,501 accessibility nodes in 4.6 MB, a capture of 0.5 MB
// (the real ones: 8,053 nodes in 3.6 MB, 0.6 MB); with
// BROVIK_JSON_FIXTURES set to a directory, its ax.json and dom.json (whole
// answers as a browser sent them) are read instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "functions/support/file.h"
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

// An answer of getFullAXTree's shape: the nodes of a page of sections,
// each a heading, a table of links and a small form.
std::string syntheticAxTree(int sections) {
  std::string out = R"({"id":7,"result":{"nodes":[)";
  int id = 100;
  bool first = true;
  auto node = [&](const char* role, int chromeRole, const std::string& name, int parent, int kids,
                  const char* props) {
    if (!first) out += ',';
    first = false;
    int self = id++;
    out += R"({"nodeId":")" + std::to_string(self) + R"(","ignored":false,"role":{"type":"role","value":")" + role +
           R"("},"chromeRole":{"type":"internalRole","value":)" + std::to_string(chromeRole) +
           R"(},"name":{"type":"computedString","value":")" + name +
           R"(","sources":[{"type":"relatedElement","attribute":"aria-labelledby"},)"
           R"({"type":"attribute","attribute":"aria-label"},{"type":"contents","value":)"
           R"({"type":"computedString","value":")" +
           name + R"("}}]},"properties":[)" + props + R"(],"parentId":")" + std::to_string(parent) +
           R"(","childIds":[)";
    for (int k = 0; k < kids; k++) out += (k ? ",\"" : "\"") + std::to_string(self + 1 + k) + '"';
    out += R"(],"backendDOMNodeId":)" + std::to_string(self) + "}";
  };
  const char* focusable =
      R"({"name":"focusable","value":{"type":"booleanOrUndefined","value":true}},)"
      R"({"name":"url","value":{"type":"string","value":"http://127.0.0.1:8000/outline.html#item"}})";
  const char* level = R"({"name":"level","value":{"type":"integer","value":2}})";
  const char* editable =
      R"({"name":"invalid","value":{"type":"token","value":"false"}},)"
      R"({"name":"focusable","value":{"type":"booleanOrUndefined","value":true}},)"
      R"({"name":"editable","value":{"type":"token","value":"plaintext"}},)"
      R"({"name":"settable","value":{"type":"booleanOrUndefined","value":true}},)"
      R"({"name":"multiline","value":{"type":"boolean","value":false}},)"
      R"({"name":"readonly","value":{"type":"boolean","value":false}},)"
      R"({"name":"required","value":{"type":"boolean","value":false}})";
  node("RootWebArea", 144, "outline", 1, 3, focusable);
  for (int s = 0; s < sections; s++) {
    std::string sec = "Section " + std::to_string(s);
    node("heading", 96, sec, 100, 1, level);
    node("StaticText", 158, sec, id - 1, 1, "");
    node("InlineTextBox", 0, "", id - 1, 0, "");
    for (int r = 0; r < 8; r++) {
      std::string link = "Link " + std::to_string(s) + "." + std::to_string(r);
      node("row", 125, link, 100, 1, "");
      node("cell", 25, link, id - 1, 1, "");
      node("link", 110, link, id - 1, 1, focusable);
      node("StaticText", 158, link, id - 1, 0, "");
    }
    node("textbox", 162, "Name " + std::to_string(s), 100, 0, editable);
    node("button", 21, "Send", 100, 1, R"({"name":"focusable","value":{"type":"booleanOrUndefined","value":true}})");
    node("StaticText", 158, "Send", id - 1, 0, "");
  }
  out += "]}}";
  return out;
}

// An answer of captureSnapshot's shape: mostly long arrays of numbers.
std::string syntheticDomSnapshot(int nodes) {
  std::string out = R"({"id":8,"result":{"documents":[{"documentURL":0,"title":1,"baseURL":0,"nodes":{)";
  auto ints = [&](const char* key, auto f) {
    out += '"';
    out += key;
    out += "\":[";
    for (int i = 0; i < nodes; i++) out += (i ? "," : "") + std::to_string(f(i));
    out += "],";
  };
  ints("parentIndex", [](int i) { return i / 3 - 1; });
  ints("nodeType", [](int i) { return i % 3 == 2 ? 3 : 1; });
  ints("nodeName", [](int i) { return 4 + i % 9; });
  ints("nodeValue", [](int i) { return i % 3 == 2 ? 20 + i : -1; });
  ints("backendNodeId", [](int i) { return i + 1; });
  out += R"("attributes":[)";
  for (int i = 0; i < nodes; i++) out += i % 4 ? (i ? ",[]" : "[]") : (i ? ",[13,14,15,16]" : "[13,14,15,16]");
  out += R"(]},"layout":{)";
  ints("nodeIndex", [](int i) { return i; });
  out += R"("styles":[)";
  for (int i = 0; i < nodes; i++) out += (i ? ",[" : "[") + std::to_string(17 + i % 2) + ",18]";
  out += R"(],"text":[]}}],"strings":[)";
  for (int i = 0; i < nodes + 20; i++) out += (i ? ",\"s" : "\"s") + std::to_string(i) + '"';
  out += "]}}";
  return out;
}

const std::string& answer(const char* file) {
  static std::string ax, dom;
  bool isAx = std::string_view(file) == "ax.json";
  std::string& slot = isAx ? ax : dom;
  if (!slot.empty()) return slot;
  if (const char* dir = std::getenv("BROVIK_JSON_FIXTURES")) {
    auto text = readWholeFile(std::string(dir) + "/" + file);
    if (!text) {
      std::fprintf(stderr, "json_parse_bench: %s\n", text.error().message().c_str());
      std::exit(1);
    }
    slot = std::move(*text);
  } else {
    slot = isAx ? syntheticAxTree(250) : syntheticDomSnapshot(12000);
  }
  return slot;
}

JsonDoc parsed(const std::string& text) {
  std::string copy;
  copy.reserve(text.size() + kJsonPadding);
  copy = text;
  auto doc = parseJson(std::move(copy));
  if (!doc) {
    std::fprintf(stderr, "json_parse_bench: %s\n", doc.error().message().c_str());
    std::exit(1);
  }
  return std::move(*doc);
}

// What the snapshot reads of each accessibility node.
size_t walkAxTree(const JsonDoc& doc) {
  size_t seen = 0;
  const JsonValue* nodes = jsonObj(&doc.root, "result") ? jsonObj(&doc.root, "result")->find("nodes") : nullptr;
  if (!nodes) return 0;
  for (const JsonValue& n : nodes->asArray()) {
    seen += jsonStr(&n, "nodeId").size();
    seen += jsonStr(jsonObj(&n, "role"), "value").size();
    seen += jsonStr(jsonObj(&n, "name"), "value").size();
    seen += n.find("ignored") && n.find("ignored")->asBool();
    seen += static_cast<size_t>(jsonNum(&n, "backendDOMNodeId"));
    if (const JsonValue* ids = n.find("childIds")) seen += ids->asArray().size();
    if (const JsonValue* props = n.find("properties")) {
      for (const JsonValue& p : props->asArray()) seen += jsonStr(&p, "name") == "focusable";
    }
  }
  return seen;
}

void parseOnly(benchmark::State& state, const char* file) {
  const std::string& text = answer(file);
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy;
    copy.reserve(text.size() + kJsonPadding);
    copy = text;
    state.ResumeTiming();
    auto doc = parseJson(std::move(copy));
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    doc = Result<JsonDoc>(JsonDoc());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void destroyOnly(benchmark::State& state, const char* file) {
  const std::string& text = answer(file);
  for (auto _ : state) {
    state.PauseTiming();
    JsonDoc doc = parsed(text);
    state.ResumeTiming();
    doc = JsonDoc();
    benchmark::ClobberMemory();
  }
}

void walkOnly(benchmark::State& state) {
  JsonDoc doc = parsed(answer("ax.json"));
  for (auto _ : state) benchmark::DoNotOptimize(walkAxTree(doc));
}

// Parse, read and let go, as one snapshot does with the tree.
void wholeAxTree(benchmark::State& state) {
  const std::string& text = answer("ax.json");
  for (auto _ : state) {
    JsonDoc doc = parsed(text);
    benchmark::DoNotOptimize(walkAxTree(doc));
  }
}

BENCHMARK_CAPTURE(parseOnly, ax, "ax.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(destroyOnly, ax, "ax.json")->Unit(benchmark::kMillisecond);
BENCHMARK(walkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(wholeAxTree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseOnly, dom, "dom.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(destroyOnly, dom, "dom.json")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brovik

BENCHMARK_MAIN();
