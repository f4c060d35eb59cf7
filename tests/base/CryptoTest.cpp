/*
 * Checks the AES text helpers and the handoff format built beside them, first against fixed
 * answers, then by round trips, then with malformed input. A handoff is an 88-byte key frame,
 * which carries key, IV and a MAC, followed by a cipher frame encrypted under a key derived from
 * that key and IV. OrvaneHandoff::open() needs the MAC key to accept the first part and then
 * returns the plain bytes of the second. AesUtil cuts or pads key material to fit, while the
 * handoff side refuses any length but 32 and 16 bytes.
 */
#include "base/AesUtil.h"
#include "base/ConfigHandoff.h"
#include "base/OrvaneCrypto.h"
#include "base/OrvaneHandoff.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <BuildSettings.h>

#include <QTest>

// Known answers come from the openssl command line (tests/fixtures/crypto/make-fixtures.sh), not
// from our own code.
namespace {
// Exactly 32 bytes, and kIv exactly 16, so both pass through AesUtil unchanged and are accepted by
// the handoff functions.
const QString kKey = QStringLiteral("TestKey-0123456789abcdefghijklmn");
const QString kIv = QStringLiteral("TestIv-ABCDEFGHI");
// The 32-byte MAC key for key frames; it takes no part in encrypting the cipher frame.
const QByteArray kAuth =
    QByteArray::fromHex("00112233445566778899aabbccddeeff0102030405060708090a0b0c0d0e0f10");
// The expected result of deriveFrameKey(kKey, kIv). If either text changes, this value and the
// fixed frames below must be made again.
const QByteArray kFrameKey =
    QByteArray::fromHex("9183259841444528a155cc5c212bd4e60c6387265bc2834e48307ed61a77caff");
// 40 bytes, two whole AES blocks and 8 more, so the counter-mode tests cross two block borders and
// end inside a block.
const QByteArray kWrapPlain("abcdefghijklmnopqrstuvwxyz0123456789ABCD");
} // namespace

// Qt Test runs a function once for each row added by the function of the same name ending in
// _data. Tests share the constants above and no other state of this class.
class CryptoTest : public QObject {
    Q_OBJECT
private slots:
    void cbcKnownAnswers_data() {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("iv");
        QTest::addColumn<QString>("base64");
        // 14 ASCII characters and two of three bytes make 20 bytes, padded to 32, which is 44
        // characters of base64.
        QTest::newRow("aes256 utf8 text") << QStringLiteral("Hello, Telvo! 你好") << kKey << kIv
                                          << QStringLiteral("78tPoQfyX4e6umNxSsDnRsecCoFbOmBr/xIk4SQIGeY=");
        // Padding is added even when there is nothing to pad, so 0 bytes become one block of 16
        // and 24 characters of base64.
        QTest::newRow("empty text is one block")
            << QString() << kKey << kIv << QStringLiteral("ki5Q3ySzJahcqOb4mKdQ1Q==");
        // 20 characters: first 16 bytes (AES-128); 8-character IV: zero-padded.
        QTest::newRow("short key, short iv")
            << QStringLiteral("abc") << QStringLiteral("shortkey-1234567890a") << QStringLiteral("iv-eight")
            << QStringLiteral("8SkuBdcRT8EETbuiJJehcA==");
        // Shares its first 16 bytes, "shortkey-1234567", with the key of the row above, hence the
        // same result.
        QTest::newRow("31-char key is cut to 16")
            << QStringLiteral("abc") << QStringLiteral("shortkey-1234567890abcdefghijkl")
            << QStringLiteral("iv-eight") << QStringLiteral("8SkuBdcRT8EETbuiJJehcA==");
        // This row and the next expect the same text because both come down to kKey and kIv once
        // the extra characters are dropped.
        QTest::newRow("33-char key uses 32") << QStringLiteral("abc") << kKey + QLatin1Char('X') << kIv
                                             << QStringLiteral("jxLVVyqj+wPNjad6vtI5oA==");
        QTest::newRow("20-char iv uses 16") << QStringLiteral("abc") << kKey << kIv + QStringLiteral("WXYZ")
                                            << QStringLiteral("jxLVVyqj+wPNjad6vtI5oA==");
        // 14 characters, 26 UTF-8 bytes: measured in bytes, so cut to 16 rather than padded.
        QTest::newRow("non-ascii key in utf8 bytes")
            << QStringLiteral("abc") << QStringLiteral("ключ-ключ-ключ") << kIv
            << QStringLiteral("8p5MrBcuKcYf+Jsi2nTRZw==");
    }
    void cbcKnownAnswers() {
        QFETCH(QString, plain);
        QFETCH(QString, key);
        QFETCH(QString, iv);
        QFETCH(QString, base64);
        QCOMPARE(AesUtil::encrypt(plain, key, iv), base64);
        QCOMPARE(AesUtil::decrypt(base64, key, iv), plain);
    }

    // A key of 32 bytes or more keeps its first 32, and one of 16 to 31 bytes its first 16. An IV
    // is cut to 16 bytes or filled up with zero bytes.
    void keyAndIvNormalisation() {
        QCOMPARE(AesUtil::normalizeKey(QString(24, QLatin1Char('k'))).size(), 16); // never AES-192
        QCOMPARE(AesUtil::normalizeKey(QString(40, QLatin1Char('k'))), QByteArray(32, 'k'));
        QCOMPARE(AesUtil::normalizeIv("abcdefgh"), QByteArray("abcdefgh") + QByteArray(8, '\0'));
        QCOMPARE(AesUtil::normalizeIv(QByteArray(20, 'i')), QByteArray(16, 'i'));
    }

    // The rows fail at different stages: decoding the base64, the block length (15 bytes), and the
    // padding after a full block has been decrypted. Empty input fails as well, since even an
    // empty text encrypts to one block.
    void decryptFailuresAreLoggedAndRaised_data() {
        QTest::addColumn<QString>("base64");
        QTest::newRow("not base64") << QStringLiteral("***not base64***");
        QTest::newRow("not a whole block") << QString::fromLatin1(QByteArray(15, 'x').toBase64());
        QTest::newRow("bad padding") << QString::fromLatin1(QByteArray(16, 'x').toBase64());
        QTest::newRow("empty") << QString();
    }
    void decryptFailuresAreLoggedAndRaised() {
        QFETCH(QString, base64);
        LogCapture log;
        QVERIFY_THROWS_EXCEPTION(AesError, AesUtil::decrypt(base64, kKey, kIv));
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().startsWith("[AesUtil] Decryption error: "));
        // The quiet variants raise without logging.
        log.clear();
        QVERIFY_THROWS_EXCEPTION(AesError, AesUtil::decryptWithBuiltinKey(base64));
        QVERIFY(log.lines().isEmpty());
    }

    void lenientUtf8OnDecrypt() {
        const QByteArray key = kKey.toUtf8();
        const QByteArray iv = kIv.toUtf8();
        // cbcEncrypt() takes raw bytes, which is how a byte that is not UTF-8 gets into the
        // ciphertext. Decrypting replaces it with U+FFFD instead of raising, unlike
        // OrvaneCrypto::decryptToString().
        const QString b64 =
            QString::fromLatin1(AesUtil::cbcEncrypt(key, iv, QByteArray("ok\xff")).toBase64());
        QCOMPARE(AesUtil::decryptBase64({key, AesCipher::Mode::cbc}, b64, iv), QStringLiteral("ok\uFFFD"));
    }

    void builtinTextCipherIsCounterModeWithPadding() {
        // Same set-up as the built-in cipher, under the test key (openssl -aes-256-ctr over padded text).
        const QByteArray expected =
            QByteArray::fromHex("030561636f7301c60271154ed1887c0fcdf90d440f5ddd90bd841f142b5cad46");
        // Counter mode needs no padding, but this format adds it: 16 bytes of text gain a whole
        // block and become 32. A decoder that skipped the unpadding would return 16 bytes too
        // many.
        QCOMPARE(AesUtil::ctrPaddedEncrypt(kKey.toUtf8(), kIv.toUtf8(), "0123456789ABCDEF"), expected);
        QCOMPARE(AesUtil::ctrPaddedDecrypt(kKey.toUtf8(), kIv.toUtf8(), expected),
                 QByteArray("0123456789ABCDEF"));
        // The built-in entry points use the build settings' texts unnormalised.
        const QString sealed = AesUtil::encryptWithBuiltinKey(QStringLiteral("0123456789ABCDEF"));
        // Key and IV are both fixed by the build settings, so equal texts give equal output and
        // the expected bytes can be computed here.
        QCOMPARE(QByteArray::fromBase64(sealed.toLatin1()),
                 AesUtil::ctrPaddedEncrypt(BuildSettings::aesKeyText, BuildSettings::aesIvText,
                                           "0123456789ABCDEF"));
        QCOMPARE(QByteArray::fromBase64(sealed.toLatin1()).size(), 32);
        QCOMPARE(AesUtil::decryptWithBuiltinKey(sealed), QStringLiteral("0123456789ABCDEF"));
        const QString text = QStringLiteral("{\"token\":\"秘密\"}");
        QCOMPARE(AesUtil::decryptWithBuiltinKey(AesUtil::encryptWithBuiltinKey(text)), text);
    }

    void counterStream_data() {
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("cipher");
        // The first block uses the highest counter value, and the next must start again from zero.
        QTest::newRow("wraps at 2^128")
            << QByteArray::fromHex("ffffffffffffffffffffffffffffffff")
            << QByteArray::fromHex("1446e75a92e160d3c4404dceafd23974bdd2b6457df173c97404"
                                   "43aa58f994d35797fc2b3704b4a1");
        // The last four bytes are full, so the second block's counter must end in 0a0c00000000. A
        // counter that kept to 32 bits would give 0a0b00000000 and differ from byte 16 on.
        QTest::newRow("carries past 32 bits")
            << QByteArray::fromHex("000102030405060708090a0bffffffff")
            << QByteArray::fromHex("6a82fd413ab030d63ff326ada707fa2a1be4107b4f60b2ef"
                                   "5b34363b3ff6d47d93e819b1719a29a8");
    }
    // Each row is checked in one call, in pieces and from sought positions, so the three ways of
    // using the stream must agree on both counter overflows.
    void counterStream() {
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, cipher);
        const QByteArray key("shortkey-1234567");
        QCOMPARE(AesUtil::ctrProcess(key, iv, kWrapPlain), cipher);
        // Split calls continue one key stream: 10 + 6 + the rest equals one call.
        AesCtrStream stream(key, iv);
        // The first cut falls inside a block, so the stream must keep the 6 unused key bytes for
        // the second call; the third call then starts on a block border.
        QByteArray pieced = AesUtil::streamCipherProcess(stream, kWrapPlain.left(10));
        pieced += AesUtil::streamCipherProcess(stream, kWrapPlain.mid(10, 6));
        pieced += AesUtil::streamCipherProcess(stream, kWrapPlain.mid(16));
        QCOMPARE(pieced, cipher);
        // Seeking to a position equals running the stream up to it.
        for (int pos : {0, 5, 16, 17, 31, 39}) {
            // A new stream for each position, so no seek depends on an earlier one. The positions
            // take in the start, the inside of a block, a block border and the byte after it, the
            // last byte of the second block, and the last byte of the text. For 17 the stream must
            // skip one block and one byte.
            AesCtrStream s(key, iv);
            s.seek(pos);
            QCOMPARE(s.process(kWrapPlain.mid(pos)), cipher.mid(pos));
        }
    }

    // Fixes the layout: 8 bytes of header, the key at 8, the IV at 40 and the MAC at 56, so 8 + 32
    // + 16 + 32 = 88.
    void frameKeyAndKeyFrame() {
        QCOMPARE(OrvaneCrypto::deriveFrameKey(kKey, kIv), kFrameKey);
        const QByteArray frame = OrvaneHandoff::buildKeyFrame(kKey, kIv, kAuth);
        QCOMPARE(frame.size(), 88);
        // The length is given because the literal ends in a zero byte, where a plain C string
        // would stop after 7.
        QCOMPARE(frame.left(8), QByteArray("OVKH\x01\x20\x10\x00", 8));
        QCOMPARE(frame.mid(8, 32), kKey.toUtf8());
        QCOMPARE(frame.mid(40, 16), kIv.toUtf8());
        QCOMPARE(frame.mid(56).toHex(),
                 QByteArray("87f94776869558066c90cf7af39841561d2557ef538ddedf0d72e54319feedbb"));
        // The built-in frame carries the build settings' material and MAC key.
        const QByteArray builtin = OrvaneHandoff::buildKeyFrame();
        QCOMPARE(builtin,
                 OrvaneHandoff::buildKeyFrame(BuildSettings::aesKeyText, BuildSettings::aesIvText,
                                              QByteArray::fromHex(BuildSettings::handoffAuthKeyHex)));
        QCOMPARE(OrvaneCrypto::keyBytes(),
                 OrvaneCrypto::deriveFrameKey(BuildSettings::aesKeyText, BuildSettings::aesIvText));
        // Guards against using the key text itself as the frame key in place of the derived one.
        QVERIFY(OrvaneCrypto::keyBytes() != QByteArray(BuildSettings::aesKeyText));
    }

    // Both functions check the key before the IV, so the first row, wrong in both, names the key.
    // Their messages differ in prefix and in "utf8" against "UTF-8", so each has its own column.
    void keyMaterialLengthErrors_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("iv");
        QTest::addColumn<QString>("handoffError");
        QTest::addColumn<QString>("cryptoError");
        QTest::newRow("short key, checked first")
            << QStringLiteral("k") << QStringLiteral("i")
            << "OrvaneHandoff: AES_KEY must be exactly 32 utf8 bytes (got 1)"
            << "OrvaneCrypto: AES_KEY must be exactly 32 UTF-8 bytes (got 1)";
        // 31 characters, one of them two bytes: 32 bytes, so the key passes.
        QTest::newRow("iv of 17 bytes")
            << QStringLiteral("é") + QString(30, QLatin1Char('k')) << QString(17, QLatin1Char('i'))
            << "OrvaneHandoff: AES_IV must be exactly 16 utf8 bytes (got 17)"
            << "OrvaneCrypto: AES_IV must be exactly 16 UTF-8 bytes (got 17)";
    }
    void keyMaterialLengthErrors() {
        QFETCH(QString, key);
        QFETCH(QString, iv);
        QFETCH(QString, handoffError);
        QFETCH(QString, cryptoError);
        // Caught by hand because the text is compared too, and QVERIFY_THROWS_EXCEPTION checks
        // just the type.
        try {
            OrvaneHandoff::buildKeyFrame(key, iv, kAuth);
            QFAIL("no error");
        } catch (const HandoffStateError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), handoffError);
        }
        try {
            OrvaneCrypto::deriveFrameKey(key, iv);
            QFAIL("no error");
        } catch (const HandoffStateError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), cryptoError);
        }
    }

    void macCoversEveryHeaderByte() {
        // Any change in the first 56 bytes changes the MAC; the receiver refuses a tampered frame.
        const QByteArray good = OrvaneHandoff::buildKeyFrame(kKey, kIv, kAuth);
        // kFrameKey matches what the key and IV inside good derive to, so open() can decrypt this
        // part without being given the key.
        const QByteArray handoff = good + OrvaneCrypto::encryptWithKey(kFrameKey, QByteArray(16, 'v'), "x");
        QCOMPARE(OrvaneHandoff::open(handoff, kAuth), QByteArray("x"));
        QString otherKey = kKey;
        otherKey[31] = QLatin1Char('o');
        QVERIFY(OrvaneHandoff::buildKeyFrame(otherKey, kIv, kAuth).mid(56) != good.mid(56));
        // Flips one bit at 8, 15, 22, 29 and 36 in the key, then at 43 and 50 in the IV.
        for (int i = 8; i < 56; i += 7) {
            QByteArray tampered = handoff;
            tampered[i] = char(tampered[i] ^ 0x01);
            QVERIFY_THROWS_EXCEPTION(HandoffFormatError, OrvaneHandoff::open(tampered, kAuth));
        }
        // An untouched handoff is refused as well when the MAC key is not the one it was built
        // with.
        QVERIFY_THROWS_EXCEPTION(HandoffFormatError, OrvaneHandoff::open(handoff, QByteArray(32, 'z')));
    }

    // A cipher frame is the tag "ORVN", a 16-byte IV and ciphertext as long as the text: 4 + 16 +
    // 28 = 48 bytes here, with no padding.
    void cipherFrameKnownAnswer() {
        const QByteArray frame =
            QByteArray::fromHex("4f52564e0f0e0d0c0b0a09080706050403020100fac2a7cdbd757c1676690566e4"
                                "914b648a7ca18e2d5f644d841d1e9a");
        QCOMPARE(OrvaneCrypto::decryptWithKey(kFrameKey, frame),
                 QByteArray("mixed-port: 7890\nmode: rule\n"));
        // Passes in the IV taken from the frame, since the output can be compared byte for byte
        // just when the IV is the same.
        QCOMPARE(OrvaneCrypto::encryptWithKey(kFrameKey, frame.mid(4, 16), "mixed-port: 7890\nmode: rule\n"),
                 frame);
    }

    void sealedHandoffRoundTrip() {
        const QString config = QStringLiteral("mixed-port: 7890\nproxies:\n  - name: 香港 01\n");
        const ConfigHandoff first = ConfigHandoff::seal(config);
        const ConfigHandoff second = ConfigHandoff::seal(config);
        // Counted in UTF-8 bytes: 香港 is 2 characters but adds 6 to the size.
        const qsizetype n = config.toUtf8().size();
        // 88 for the key frame and 20 for the tag and IV. The IV therefore starts at 92 and the
        // ciphertext at 108, the offsets used below.
        QCOMPARE(first.bytes.size(), 88 + 20 + n);
        QCOMPARE(first.bytes.mid(88, 4), QByteArray("ORVN"));
        QCOMPARE(first.bytes.left(88), OrvaneHandoff::buildKeyFrame());
        // A fresh IV every time: IV and ciphertext differ, both decrypt.
        QVERIFY(first.bytes.mid(92, 16) != second.bytes.mid(92, 16));
        QVERIFY(first.bytes.mid(108) != second.bytes.mid(108));
        // decryptToString() takes the cipher frame alone, under the built-in frame key, whereas
        // open() below takes the whole handoff and the MAC key.
        QCOMPARE(OrvaneCrypto::decryptToString(first.bytes.mid(88)), config);
        QCOMPARE(OrvaneCrypto::decryptToString(second.bytes.mid(88)), config);
        QCOMPARE(OrvaneHandoff::open(first.bytes, OrvaneHandoff::authKey()), config.toUtf8());
    }

    // The tag is looked at before the length, so three bytes are "not encrypted" and not "too
    // short". With the right tag, 19 bytes is one less than the 20 that tag and IV need.
    void cipherFrameFormatErrors_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("error");
        QTest::newRow("three bytes") << QByteArray("ORV") << "OrvaneCrypto.decrypt: not encrypted";
        QTest::newRow("other tag") << QByteArray(40, 'A') << "OrvaneCrypto.decrypt: not encrypted";
        QTest::newRow("19 bytes with tag")
            << QByteArray("ORVN") + QByteArray(15, '\0') << "OrvaneCrypto.decrypt: too short";
    }
    void cipherFrameFormatErrors() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, error);
        try {
            OrvaneCrypto::decrypt(frame);
            QFAIL("no error");
        } catch (const HandoffFormatError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    void frameEdges() {
        // Tag and IV with nothing after them, 20 bytes, is the smallest valid frame and decrypts
        // to an empty text.
        QVERIFY(OrvaneCrypto::decrypt(QByteArray("ORVN") + QByteArray(16, '\0')).isEmpty());
        QVERIFY(!OrvaneCrypto::isEncrypted("ORV"));
        // isEncrypted() looks for the tag and not for a whole frame, so a true answer does not
        // mean that decrypt() will succeed.
        QVERIFY(OrvaneCrypto::isEncrypted("ORVN"));
        // Invalid UTF-8 decrypts as bytes but not as text; a split multi-byte sequence too.
        for (const QByteArray& plain : {QByteArray("ok\xc3\x28"), QByteArray("\xe4\xbd")}) {
            // The first text has a lead byte followed by one that cannot continue it; the second
            // stops after two bytes of a three-byte character.
            const QByteArray frame = OrvaneCrypto::encrypt(plain);
            QCOMPARE(OrvaneCrypto::decrypt(frame), plain);
            QVERIFY_THROWS_EXCEPTION(HandoffFormatError, OrvaneCrypto::decryptToString(frame));
        }
    }
};

TELVO_TEST(CryptoTest)
#include "CryptoTest.moc"
