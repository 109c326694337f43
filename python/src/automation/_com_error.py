"""automation.ComError and automation.MemberNotFoundError, plain Python classes: users subclass,
pickle and print them like any exception. The extension module raises them with the HRESULT the
runtime gave the error; one made in Python asks the runtime for it."""


class ComError(Exception):
    """An error raised by a component, the runtime or the host.

    number, source and description are those the raiser gave; hresult is the code that carried
    the error across the boundary (the runtime's code of an application error for numbers 1 to
    65535), as an unsigned 32-bit value. strerror is the standard text of the number ("Type
    mismatch" for 13) and excepinfo the exception information as a tuple (number, source,
    description, help file, help context, hresult). argerror is the position of the argument
    that failed a type conversion (0 for the first; a property's value is 0), or None.
    """

    def __init__(self, number, source="", description="", hresult=None, argerror=None,
                 strerror=None):
        super().__init__(number, source, description)
        self.number = int(number)
        self.source = str(source)
        self.description = str(description)
        if hresult is None:
            from automation import _automation  # loaded by then: it defines this class
            hresult = _automation._hresult_of(self.number)
        self.hresult = int(hresult) & 0xFFFFFFFF
        self.argerror = None if argerror is None else int(argerror)
        self.strerror = self.description if strerror is None else str(strerror)

    @property
    def excepinfo(self):
        return (self.number, self.source, self.description, None, 0, self.hresult)

    def __str__(self):
        if self.source:
            return "Error %d (%s): %s" % (self.number, self.source, self.description)
        return "Error %d: %s" % (self.number, self.description)

    def __reduce__(self):
        return (type(self), (self.number, self.source, self.description, self.hresult,
                             self.argerror, self.strerror))


class MemberNotFoundError(ComError, AttributeError):
    """Error 438: the object has no property or method of that name."""


# Shown, pickled and documented as the package's own.
ComError.__module__ = "automation"
MemberNotFoundError.__module__ = "automation"
