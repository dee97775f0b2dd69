#pragma once

#include <QByteArray>
#include <QString>

namespace korvan {

// Overwrites the memory of a buffer that held a password, then empties it,
// so that the freed block does not keep the text for whatever reads the
// heap later. Only a buffer this string alone owns is overwritten: one it
// shares with another string is still that string's, and is only let go.
void WipeSecret(QByteArray& bytes);
void WipeSecret(QString& text);

} // namespace korvan
