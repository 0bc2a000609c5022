#pragma once

#include "server/engine/OptionValue.h"

#include <climits>
#include <string>

// A defined option: its normalised name, its help text and, in the typed subclasses, its default.
// The base answers false from every typed operation, which is how a type mismatch shows.
class OptionDefinition
{
public:
    OptionDefinition(std::string name, const char* help) : _name(std::move(name)), _help(help) {}
    virtual ~OptionDefinition() = default;

    virtual bool ParseString(const std::string&, std::string*) const { return false; }
    virtual bool ParseFloat(const std::string&, float*) const { return false; }
    virtual bool ParseInt(const std::string&, int*) const { return false; }
    virtual bool ParseBool(const std::string&, bool*) const { return false; }
    virtual bool GetDefaultString(std::string*) const { return false; }
    virtual bool GetDefaultFloat(float*) const { return false; }
    virtual bool GetDefaultInt(int*) const { return false; }
    virtual bool GetDefaultBool(bool*) const { return false; }
    virtual bool DefaultToText(std::string*) const { return false; }
    // Parses the text with the type's own parse; on success a new value holding the text as given
    // and the parsed value.
    virtual bool CreateValue(const std::string& text, OptionValue** out) const = 0;
    virtual const char* GetTypeName() const = 0;

    const std::string& GetName() const { return _name; }
    const char* GetHelp() const { return _help; }

private:
    std::string _name;
    const char* _help; // a static text, not copied
};

// Blanks and tabs removed from both ends.
std::string TrimBlanks(const std::string& text);

class OptionDefinitionInt : public OptionDefinition
{
public:
    // Values outside [minimum, maximum] are refused, not clamped.
    OptionDefinitionInt(std::string name, const char* help, int defaultValue, int minimum = INT_MIN,
                        int maximum = INT_MAX)
        : OptionDefinition(std::move(name), help), _default(defaultValue), _minimum(minimum), _maximum(maximum)
    {
    }

    // Decimal, "0x" hexadecimal or leading-"0" octal with an optional sign, the whole trimmed text
    // consumed; read in 64 bits and saturated at the 32-bit limits. Empty gives the default.
    bool ParseInt(const std::string& text, int* out) const override;
    bool GetDefaultInt(int* out) const override
    {
        *out = _default;
        return true;
    }
    bool DefaultToText(std::string* out) const override;
    bool CreateValue(const std::string& text, OptionValue** out) const override;
    const char* GetTypeName() const override { return "int"; }

private:
    int _default;
    int _minimum;
    int _maximum;
};

class OptionDefinitionFloat : public OptionDefinition
{
public:
    OptionDefinitionFloat(std::string name, const char* help, float defaultValue)
        : OptionDefinition(std::move(name), help), _default(defaultValue)
    {
    }

    bool ParseFloat(const std::string& text, float* out) const override;
    bool GetDefaultFloat(float* out) const override
    {
        *out = _default;
        return true;
    }
    bool DefaultToText(std::string* out) const override;
    bool CreateValue(const std::string& text, OptionValue** out) const override;
    const char* GetTypeName() const override { return "float"; }

private:
    float _default;
};

class OptionDefinitionBool : public OptionDefinition
{
public:
    OptionDefinitionBool(std::string name, const char* help, bool defaultValue)
        : OptionDefinition(std::move(name), help), _default(defaultValue)
    {
    }

    // "0" and "1"; otherwise two or more letters that begin "TRUE" or "FALSE", in any case.
    bool ParseBool(const std::string& text, bool* out) const override;
    bool GetDefaultBool(bool* out) const override
    {
        *out = _default;
        return true;
    }
    bool DefaultToText(std::string* out) const override;
    bool CreateValue(const std::string& text, OptionValue** out) const override;
    const char* GetTypeName() const override { return "bool"; }

private:
    bool _default;
};

class OptionDefinitionString : public OptionDefinition
{
public:
    OptionDefinitionString(std::string name, const char* help, std::string defaultValue)
        : OptionDefinition(std::move(name), help), _default(std::move(defaultValue))
    {
    }

    bool ParseString(const std::string& text, std::string* out) const override;
    bool GetDefaultString(std::string* out) const override
    {
        *out = _default;
        return true;
    }
    bool DefaultToText(std::string* out) const override
    {
        *out = _default;
        return true;
    }
    // The value keeps the text exactly as given.
    bool CreateValue(const std::string& text, OptionValue** out) const override;
    const char* GetTypeName() const override { return "string"; }

private:
    std::string _default;
};
