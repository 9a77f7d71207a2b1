#pragma once
// The skeleton shared by the built-in formats whose encoding is one plain record: the record
// with its flags and rate, the copy, the family name, and the equality rule (the same family,
// the same encoding fields, and equal rates unless either side stands for every rate).
#include <new>
#include <string>

#include "audiofile/plugin/bap.h"

// `Self` derives from RecordFormat<Self, Record>, names its family in `FamilyName` and answers
// SameEncoding(other record) for the fields other than the rate that make two formats equal.
// `Record` has the fields `rate` and `flags`.
template <class Self, class Record> class RecordFormat : public Bap::Format {
public:
    RecordFormat() = default;
    explicit RecordFormat(const Record& data) : data_(data) { flags_ = data.flags; }

    int SetRate(int rate) override { // 1 to 500000
        if (rate < 1 || rate > 500000) return Berr::NotSupported;
        data_.rate = rate;
        return 0;
    }
    int Flags() const override { return data_.flags; }
    int Rate() const override { return data_.rate; }
    bool Equals(const Bap::Format* other) const override {
        if (!other || !Bap::SameFamily(other->Name(), Self::FamilyName)) return false;
        auto* o = dynamic_cast<const Self*>(other);
        if (!o || !static_cast<const Self*>(this)->SameEncoding(o->data_)) return false;
        return (data_.flags & FlagFreeRate) || (o->data_.flags & FlagFreeRate) ||
               o->data_.rate == data_.rate;
    }
    Bap::Format* Clone() const override {
        return new (std::nothrow) Self(static_cast<const Self&>(*this).data_);
    }
    const wchar_t* Name() const override { return Self::FamilyName; }

    const Record& Data() const noexcept { return data_; }

protected:
    Record data_;
    mutable std::wstring description_;
};
