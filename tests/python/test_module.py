import orvane


def test_module_doc_string():
    assert orvane.__doc__ == "Orvane Python SDK - selected-target lock and track (pybind11)"
