#pragma once

#include <string>
#include <type_traits>

// One option's value as given in the configuration file or on the command line: the text exactly
// as given, and for the typed kinds the parsed value. Every kind answers its text; the typed
// getters answer only for their own kind.
class OptionValue
{
public:
    explicit OptionValue(std::string text) : _text(std::move(text)) {}
    virtual ~OptionValue() = default;

    virtual bool GetString(std::string* out) const
    {
        *out = _text;
        return true;
    }
    virtual bool GetFloat(float*) const { return false; }
    virtual bool GetInt(int*) const { return false; }
    virtual bool GetBool(bool*) const { return false; }

protected:
    std::string _text;
};

template <class T>
class OptionValueSpecific : public OptionValue
{
public:
    OptionValueSpecific(std::string text, T value) : OptionValue(std::move(text)), _value(value) {}

    bool GetFloat(float* out) const override;
    bool GetInt(int* out) const override;
    bool GetBool(bool* out) const override;

private:
    T _value;
};

template <class T>
bool OptionValueSpecific<T>::GetFloat(float* out) const
{
    if constexpr (std::is_same_v<T, float>) {
        *out = _value;
        return true;
    }
    (void)out;
    return false;
}

template <class T>
bool OptionValueSpecific<T>::GetInt(int* out) const
{
    if constexpr (std::is_same_v<T, int>) {
        *out = _value;
        return true;
    }
    (void)out;
    return false;
}

template <class T>
bool OptionValueSpecific<T>::GetBool(bool* out) const
{
    if constexpr (std::is_same_v<T, bool>) {
        *out = _value;
        return true;
    }
    (void)out;
    return false;
}
