// Page.printToPDF as a stream, read with IO.read into a file that appears
// whole or not at all.

#include "functions/page/pdf.h"

#include <cctype>
#include <string>

#include <fmt/format.h>

#include "functions/support/file.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

struct Paper {
  std::string_view name;
  double width, height;  // inches
};

constexpr double mm(double v) { return v / 25.4; }

constexpr Paper kPapers[] = {
    {"letter", 8.5, 11},       {"legal", 8.5, 14},        {"tabloid", 11, 17},
    {"a3", mm(297), mm(420)},  {"a4", mm(210), mm(297)},  {"a5", mm(148), mm(210)},
};

// A browser that answers every read without data and without the end is
// given up after this many reads in a row.
constexpr int kMaxEmptyReads = 100;

// Reads the stream to its end into the file.
Status readStream(CDPConn* c, std::string_view handle, AtomicFile& file) {
  int empty = 0;
  while (true) {
    JsonValue params = JsonValue::object({
        {"handle", JsonValue::string(handle)},
        {"size", JsonValue::number(static_cast<double>(kPdfReadChunk))},
    });
    auto reply = c->sendCDP("IO.read", &params);
    if (!reply) return std::unexpected(reply.error());
    const JsonValue* data = reply->root.find("data");
    if (!data || !data->isString()) return fail("IO.read: campo data ausente en respuesta");
    const JsonValue* b64 = reply->root.find("base64Encoded");
    const JsonValue* eof = reply->root.find("eof");
    std::string spare;
    std::span<const char> bytes(data->asString().data(), data->asString().size());
    if (b64 && b64->asBool()) {
      auto decoded = decodeBase64Text(*reply, data->asString(), spare);
      if (!decoded) return fail("IO.read: decodificar base64: ", decoded.error());
      bytes = *decoded;
    }
    if (auto st = file.append(bytes); !st) return st;
    if (eof && eof->asBool()) return {};
    empty = bytes.empty() ? empty + 1 : 0;
    if (empty >= kMaxEmptyReads) return fail("IO.read: el flujo no avanza");
  }
}

}  // namespace

bool paperSize(std::string_view name, double& width, double& height) {
  std::string lower(name);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const Paper& p : kPapers) {
    if (p.name == lower) {
      width = p.width;
      height = p.height;
      return true;
    }
  }
  return false;
}

Status CdpPrintPdf(CDPConn* c, std::string_view outputPath, const CdpPdfOpts& opts) {
  if (!c) return fail("cdp pdf: conexion nula");
  std::string_view paper = opts.Paper.empty() ? std::string_view("letter") : std::string_view(opts.Paper);
  double width = 0, height = 0;
  if (!paperSize(paper, width, height)) return fail(fmt::format("cdp pdf: papel {} desconocido", quote(paper)));
  if (!(opts.Scale >= 0.1 && opts.Scale <= 2)) return fail(fmt::format("cdp pdf: escala {} fuera de 0.1-2", opts.Scale));

  std::string path(outputPath);
  if (auto st = mkdirAll(pathDir(path), 0755); !st) return fail("cdp pdf: crear directorio: ", st.error());
  auto file = AtomicFile::create(path, 0644);
  if (!file) return fail("cdp pdf: guardar archivo: ", file.error());

  JsonValue params = JsonValue::object({
      {"landscape", JsonValue::boolean(opts.Landscape)},
      {"printBackground", JsonValue::boolean(opts.PrintBackground)},
      {"paperWidth", JsonValue::number(width)},
      {"paperHeight", JsonValue::number(height)},
      {"scale", JsonValue::number(opts.Scale)},
      {"transferMode", JsonValue::string("ReturnAsStream")},
  });
  auto reply = c->sendCDP("Page.printToPDF", &params);
  if (!reply) return fail("cdp pdf: ", reply.error());
  const JsonValue* stream = reply->root.find("stream");
  if (!stream || !stream->isString() || stream->asString().empty()) {
    return fail("cdp pdf: campo stream ausente en respuesta");
  }
  std::string handle(stream->asString());
  Status read = readStream(c, handle, *file);
  // The browser keeps the document until the stream is closed, whatever
  // became of the reading; a failed close after a complete read costs
  // nothing of the file.
  JsonValue closeParams = JsonValue::object({{"handle", JsonValue::string(handle)}});
  (void)c->sendCDP("IO.close", &closeParams);
  if (!read) return fail("cdp pdf: leer documento: ", read.error());
  if (auto st = file->commit(); !st) return fail("cdp pdf: guardar archivo: ", st.error());
  return {};
}

}  // namespace brovik
