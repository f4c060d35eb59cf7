#pragma once

#include "config/ConfigJson.h"

#include <optional>

// A section given by reference instead of inline: a URL, a DNS name whose TXT record holds the
// text, whether the text is protected, and the inline section when the object was the section.
template <typename T> struct RemoteConfigSource {
    std::optional<QString> url;
    std::optional<QString> dns;
    bool encrypted = false;
    std::optional<T> inlineSection;

    bool isRemote() const { return (url && !url->isEmpty()) || (dns && !dns->isEmpty()); }

    // "a, https://h/x": the first http(s) piece is the URL, the first other piece the DNS name.
    static RemoteConfigSource fromText(const QString& text) {
        RemoteConfigSource s;
        for (const QString& raw : text.split(QLatin1Char(','))) {
            const QString piece = raw.trimmed();
            if (piece.isEmpty())
                continue;
            if (piece.startsWith(QLatin1String("http://")) || piece.startsWith(QLatin1String("https://"))) {
                if (!s.url)
                    s.url = piece;
            } else if (!s.dns) {
                s.dns = piece;
            }
        }
        return s;
    }

    // Object form: a text "url" (empty included), else a text "dns", else the object is the section.
    template <typename Parse>
    static RemoteConfigSource fromObject(const Json& obj, bool readEncrypted, Parse parseInline) {
        RemoteConfigSource s;
        const auto urlIt = obj.find("url");
        const auto dnsIt = obj.find("dns");
        if (urlIt != obj.end() && urlIt->is_string()) {
            s.url = cfg::fromJson(*urlIt);
        } else if (dnsIt != obj.end() && dnsIt->is_string()) {
            s.dns = cfg::fromJson(*dnsIt);
        } else {
            s.inlineSection = parseInline(obj);
            return s;
        }
        if (readEncrypted)
            s.encrypted = cfg::flag(obj, "encrypted", false);
        return s;
    }

    // Absent, null, the empty text and other kinds give no source.
    template <typename Parse>
    static std::optional<RemoteConfigSource> read(const Json* v, bool readEncrypted, Parse parseInline) {
        if (!v)
            return std::nullopt;
        if (v->is_string()) {
            const QString t = cfg::fromJson(*v);
            if (t.isEmpty())
                return std::nullopt;
            return fromText(t);
        }
        if (v->is_object())
            return fromObject(*v, readEncrypted, parseInline);
        return std::nullopt;
    }

    Json toJson(bool withEncrypted = true) const {
        Json o = Json::object();
        if (url && !url->isEmpty()) {
            o["url"] = url->toStdString();
        } else if (dns && !dns->isEmpty()) {
            o["dns"] = dns->toStdString();
        } else {
            return inlineSection ? inlineSection->toJson() : o;
        }
        if (withEncrypted && encrypted)
            o["encrypted"] = true;
        return o;
    }
};

// A section object that carries "url" or "dns" (whatever their values) takes its content from the
// source, so the inline reading of the section gives its default.
inline bool namesSource(const Json& obj) {
    return obj.contains("url") || obj.contains("dns");
}
