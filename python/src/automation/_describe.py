"""What the type descriptions say, in Python's terms: the Python type of each Automation type,
and the inspect.Signature of a method (automation.Method.__signature__ comes from here)."""

import datetime
import decimal
import inspect
import typing

# The Python value each Automation type comes back as (values.h has the whole mapping).
PYTHON_TYPES = {
    "String": str,
    "Long": int,
    "Integer": int,
    "Byte": int,
    "Boolean": bool,
    "Single": float,
    "Double": float,
    "Currency": decimal.Decimal,
    "Date": datetime.datetime,
    "Variant": typing.Any,
    "Object": typing.Any,
    "void": None,
}


def python_type(type_name):
    """The Python type of a type as the description names it; an enumeration is an int."""
    return PYTHON_TYPES.get(type_name, int)


def signature(member):
    """inspect.Signature of an automation.Method: self, then its parameters (positional only,
    as the dispatch interface takes them), annotated with their Python types."""
    parameters = [inspect.Parameter("self", inspect.Parameter.POSITIONAL_ONLY)]
    for name, type_name, _mode, optional in member.parameters:
        parameters.append(inspect.Parameter(
            name, inspect.Parameter.POSITIONAL_ONLY,
            default=None if optional else inspect.Parameter.empty,
            annotation=python_type(type_name)))
    return inspect.Signature(parameters, return_annotation=python_type(member.result_type))
