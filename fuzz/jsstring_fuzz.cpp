// The string literal through which every text from outside (an element id,
// the number, the password, the logout script) reaches the page's scripts.
// Put into a script the way the browser's steps put it, and evaluated by a
// JavaScript engine, it gives back exactly the text, whatever UTF-16 it
// holds: quotes, backslashes, line and paragraph separators, lone halves of
// surrogate pairs, "%1".

#include "FuzzSupport.h"
#include "browser/QtWebBrowser.h"

#include <QCoreApplication>
#include <QJSEngine>

using namespace korvan;
using namespace korvan::fuzz;

namespace {
QJSEngine* engine = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    engine = new QJSEngine;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as UTF-16 code units, so that every unit can occur.
    QString text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const QString literal = QtWebBrowser::JsString(text);
    const QString script =
        QStringLiteral("(function(){var v=%1;return typeof v==='string'?v:null;})()").arg(literal);
    const QJSValue value = engine->evaluate(script);
    FUZZ_CHECK(!value.isError(),
               Show(text) + " as " + Show(literal) + ": " + value.toString().toUtf8());
    FUZZ_CHECK(value.isString() && value.toString() == text,
               Show(text) + " as " + Show(literal) + " gave " + Show(value.toString()));
    return 0;
}

// The script engine keeps its objects in a heap of its own that the leak
// checker cannot see into, so each evaluation would look like a leak. Memory
// errors are still caught; the literal itself holds nothing that could leak.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
