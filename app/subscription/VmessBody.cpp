#include "subscription/VmessBody.h"

#include "subscription/ParserText.h"

#include "base/Json.h"

#include <stdexcept>
#include <utility>
#include <vector>

using namespace parsertext;

namespace sharelinks {

namespace {

// Room for a vmess body and the keys added to it. Kept under 1 KiB: a larger block makes the
// allocator merge every freed small block first, which dominated parsing a long list.
constexpr size_t kBodyKeys = 20;

// Builds the document like the library's own reader, but reserves room in every object so that
// a link body of a dozen keys is not re-allocated key by key.
class ReservingSax {
public:
    Json root;
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool start_object(std::size_t) {
        Json* obj = put(Json::object());
        obj->get_ref<Json::object_t&>().reserve(m_stack.empty() ? kBodyKeys : 8);
        m_stack.push_back(obj);
        return true;
    }
    bool key(std::string& k) {
        m_key = std::move(k);
        return true;
    }
    bool end_object() {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        m_stack.push_back(put(Json::array()));
        return true;
    }
    bool end_array() {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    template <typename V> Json* put(V&& v) {
        if (m_stack.empty()) {
            root = Json(std::forward<V>(v));
            return &root;
        }
        Json& top = *m_stack.back();
        if (top.is_array()) {
            top.push_back(Json(std::forward<V>(v)));
            return &top.back();
        }
        Json& slot = top[m_key];
        slot = Json(std::forward<V>(v));
        return &slot;
    }
    std::vector<Json*> m_stack;
    std::string m_key;
};

// The common vmess body is one flat object of texts, numbers and booleans. This reads that form
// straight into the options; anything else (nesting, odd escapes, trailing data) gives false and
// the general reader takes over, so the result is the same either way.
class FlatJsonReader {
public:
    explicit FlatJsonReader(Sv text) : m_s(text) {}

    bool readObject(NodeOptionsBuilder& out) {
        skipSpace();
        if (!eat('{'))
            return false;
        skipSpace();
        if (eat('}'))
            return atEnd();
        while (true) {
            skipSpace();
            Sv key;
            if (!readString(key))
                return false;
            skipSpace();
            if (!eat(':'))
                return false;
            skipSpace();
            if (!readValue(key, out))
                return false;
            skipSpace();
            if (eat(','))
                continue;
            if (eat('}'))
                return atEnd();
            return false;
        }
    }

private:
    bool atEnd() {
        skipSpace();
        return m_i == m_s.size();
    }
    bool eat(char c) {
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    void skipSpace() {
        while (m_i < m_s.size() &&
               (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
            ++m_i;
    }
    bool readString(Sv& out) {
        if (!eat('"'))
            return false;
        const size_t start = m_i;
        while (m_i < m_s.size()) {
            const char c = m_s[m_i];
            if (c == '"') {
                out = m_s.substr(start, m_i - start);
                ++m_i;
                return true;
            }
            // Escapes and control characters are left to the general reader.
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
                return false;
            ++m_i;
        }
        return false;
    }
    bool readValue(Sv key, NodeOptionsBuilder& out) {
        if (m_i >= m_s.size())
            return false;
        const char c = m_s[m_i];
        if (c == '"') {
            Sv text;
            if (!readString(text))
                return false;
            out.setText(key, text);
            return true;
        }
        for (const auto& [word, value] : {std::pair<Sv, int>{"true", 1}, {"false", 0}, {"null", -1}}) {
            if (m_s.substr(m_i, word.size()) == word) {
                m_i += word.size();
                if (value < 0)
                    out.setJson(key, nullptr);
                else
                    out.setBool(key, value == 1);
                return true;
            }
        }
        // Plain integers only; reals and exponents go to the general reader.
        size_t j = m_i;
        if (j < m_s.size() && m_s[j] == '-')
            ++j;
        const size_t digitsStart = j;
        while (j < m_s.size() && m_s[j] >= '0' && m_s[j] <= '9')
            ++j;
        const size_t digits = j - digitsStart;
        if (digits == 0 || digits > 18 || (digits > 1 && m_s[digitsStart] == '0'))
            return false;
        if (j < m_s.size() && (m_s[j] == '.' || m_s[j] == 'e' || m_s[j] == 'E'))
            return false;
        long long v = 0;
        for (size_t k = digitsStart; k < j; ++k)
            v = v * 10 + (m_s[k] - '0');
        // As the library's reader types them: unsigned unless negative.
        if (m_s[m_i] == '-')
            out.setInt(key, -v);
        else
            out.setUnsigned(key, (unsigned long long)v);
        m_i = j;
        return true;
    }

    Sv m_s;
    size_t m_i = 0;
};

} // namespace

void readVmessBody(const std::string& body, NodeOptionsBuilder& out) {
    if (FlatJsonReader(body).readObject(out))
        return;
    ReservingSax sax;
    if (!Json::sax_parse(body, &sax) || !sax.root.is_object())
        throw std::runtime_error("body is not a JSON object");
    out = NodeOptionsBuilder();
    for (const auto& [key, value] : sax.root.get_ref<const Json::object_t&>())
        out.setJson(key, value);
}

} // namespace sharelinks
