// The targets of checks, as people write them:
//
//   KIND://[USER[:PASSWORD]@]HOST[:PORT][/PATH][?PARAMETER=VALUE&...]
//   tcp://mail.example.com:25?connClose=false
//   dns://10.0.0.53/www.example.com?expect=10.0.0.1,10.0.0.2
//   imaps://anna:secret@mail.example.com
//   http://www.example.com:8080/a/b?x=1
//
// What there is of kinds, what each allows and what it asks the worker for stands in one table;
// the parser and the texts about the forms come from it.
//
// HOST is a name or an IPv4 address. It and user, password, parameters and the name for DNS can
// hold percent escapes (RFC 3986, 2.1). KIND can be in capitals; the names of parameters are taken
// to the letter. Of a URL, what stands behind the port is the server's and stays as it is, but
// for a fragment ("#..."), which is dropped: no server ever gets to see one.
#pragma once

#include "types/property.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parent {

// What may stand behind the "?" of a target.
struct TargetParameter {
    const char* name;
    std::uint32_t property;  // the setting of the check, see types/vocabulary.h
    const char* values;      // what can be given, for the text about the form
    const char* whenAlone;   // what the name without a value means; null: it needs a value
    // The setting; null if the text is no such value.
    std::unique_ptr<tql::property_t> (*read)(std::uint32_t property, const std::string& text);
};

// What stands between the port of a target and its parameters.
enum class TargetPath {
    none,
    dnsName,  // a name to ask for
    url,      // path and query of a URL, so there are no parameters
};

struct TargetKind {
    const char* name;           // in small letters
    std::int32_t service;       // SERVICE_ number of queues/records/services.h
    std::uint16_t defaultPort;  // 0: each target must name its port
    bool tls;
    bool login;  // takes a user, with or without a password
    TargetPath path;
    std::span<const TargetParameter> parameters;

    // How such a target is written: "tcp://HOST:PORT[?connClose=true|false]".
    std::string form() const;
};

std::span<const TargetKind> targetKinds();

// "tcp, dns, ..."
std::string knownKinds();

struct Target {
    std::string text;                  // as it was given, with *** for the password
    const TargetKind* kind = nullptr;  // of targetKinds()
    std::string host;                  // without percent escapes
    std::uint16_t port = 0;
    std::string user;                     // without percent escapes; empty: no login
    std::optional<std::string> password;  // the same; absent: none was given
    std::string url;                      // path and query, from the "/" on
    tql::property_map properties;         // what the parameters and the kind set
};

// Adds a copy of the property, in place of one with the same number.
void setProperty(tql::property_map* properties, const tql::property_t& property);

// The most that a user and a password can have, in bytes: the worker sends each request in one
// piece of less than 4096 bytes.
inline constexpr std::size_t maximumLoginText = 1000;

// Why this can't be sent as a user or a password, to complete "the user ": empty if it can.
std::string loginProblem(std::string_view text);

// A target that may not be well-formed, with *** for what could be its password.
std::string withoutPassword(std::string_view text);

// Throws error::EParseError with what is wrong and which form is right; the text repeats neither
// the whole target nor a password.
Target parseTarget(std::string_view text);

}  // namespace parent
