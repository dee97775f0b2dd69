// User.dat as start-up reads it back, and the GBK decoder its fields go
// through. Whatever the file holds: it is refused exactly when its length is
// not a whole number of 43-byte records; otherwise its last record gives
// fields of at most 20 bytes, taken from where the record keeps them, and
// writing them again reads back the same. Any record the client writes (a
// number cut to 20 bytes) reads back as written. GBK text decodes and encodes
// back to its own bytes.

#include "FuzzSupport.h"
#include "core/AnsiCodec.h"
#include "core/Errors.h"
#include "portal/UserData.h"

using namespace korvan;
using namespace korvan::fuzz;

namespace {

bool same(const UserData::Record& a, const UserData::Record& b) {
    return a.number == b.number && a.password == b.password && a.keepPassword == b.keepPassword;
}

QByteArray field(const char* record, int offset) {
    const int n = std::min(static_cast<unsigned char>(record[offset]) + 0, UserData::kFieldSize);
    return QByteArray(record + offset + 1, n);
}

void checkDecode(const QByteArray& content) {
    std::optional<UserData::Record> r;
    bool refused = false;
    try {
        r = UserData::Decode(content);
    } catch (const KorvanError&) {
        refused = true;
    }
    FUZZ_CHECK(refused == (content.size() % UserData::kRecordSize != 0),
               "size " + QByteArray::number(content.size()));
    if (refused)
        return;
    FUZZ_CHECK(r.has_value() == !content.isEmpty(), Show(content));
    if (!r)
        return;
    const char* last = content.constData() + content.size() - UserData::kRecordSize;
    FUZZ_CHECK(r->number == field(last, 0) && r->password == field(last, 21) &&
                   r->keepPassword == (last[42] != 0),
               Show(content.right(UserData::kRecordSize)));
    const QByteArray again = UserData::Encode(*r);
    FUZZ_CHECK(again.size() == UserData::kRecordSize && same(*UserData::Decode(again), *r),
               Show(again));
    // The number is shown as text: each character comes from one or two bytes.
    FUZZ_CHECK(AnsiCodec::toUnicode(r->number).size() <= r->number.size(), Show(r->number));
}

// What the client writes: the number as typed, cut to the field.
void checkRoundTrip(const QByteArray& bytes) {
    const UserData::Record written{bytes.left(30), bytes.mid(30, 30), bytes.size() % 2 == 1};
    const QByteArray file = UserData::Encode(written);
    FUZZ_CHECK(file.size() == UserData::kRecordSize, Show(file));
    const UserData::Record expected{written.number.left(UserData::kFieldSize),
                                    written.password.left(UserData::kFieldSize),
                                    written.keepPassword};
    const std::optional<UserData::Record> read = UserData::Decode(file);
    FUZZ_CHECK(read && same(*read, expected), Show(file));
}

// Bytes that decode without a replacement (every "?" of the text was a "?"
// of the bytes) are GBK text, and encoding that text gives the bytes back.
void checkGbk(const QByteArray& bytes) {
    const QString text = AnsiCodec::toUnicode(bytes);
    FUZZ_CHECK(text.size() <= bytes.size(), Show(bytes));
    if (text.count(u'?') == bytes.count('?'))
        FUZZ_CHECK(AnsiCodec::fromUnicode(text) == bytes, Show(bytes) + " -> " + Show(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = Bytes(data, size);
    checkDecode(bytes);
    checkRoundTrip(bytes);
    checkGbk(bytes);
    return 0;
}
