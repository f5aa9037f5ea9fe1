// SPDX-License-Identifier: MIT
#pragma once

// Fixed names: the accessor of CQXBoot's fields, kept as it has always been
// spelled (see loader/qxboot.h).
//
// A read-only accessor that makes a getter of its owner look like a data
// member: `bool flag = boot.BootRc4Off;` calls boot.GetBootRc4Off().

#include <cassert>
#include <cstddef>

template <typename Container, typename ValueType, int nPropType>
class property {
public:
    using Getter = ValueType (Container::*)();
    using Setter = void (Container::*)(ValueType);

    property() = default;
    property(Container* owner, Getter getter) : m_cObject(owner), Get(getter) {}

    // Rebinds the property to its owner; owners call this from their
    // constructors so that copies never point at another object.
    void bind(Container* owner, Getter getter)
    {
        m_cObject = owner;
        Get = getter;
    }

    operator ValueType() const
    {
        assert(m_cObject != NULL);
        assert(Get != NULL);
        return (m_cObject->*Get)();
    }

private:
    Container* m_cObject = nullptr;
    Setter m_setter = nullptr;  // always null: every property here is read-only
    Getter Get = nullptr;
};
