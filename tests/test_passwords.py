"""Encrypted files opened with a password: every entry point takes `password=`, tried as the user
and then the owner password; a missing or wrong one raises an error saying what is needed.
Fixtures are the three-page test file encrypted by qpdf."""

import shutil
import subprocess

import pytest

import quorvane

pytestmark = pytest.mark.skipif(shutil.which("qpdf") is None, reason="qpdf not installed")

NEEDS = "PDF requires a password: give its user or owner password"
WRONG = "incorrect password: it is neither the user nor the owner password"

SCHEMES = {"rc4-40": ["40"], "aes-128": ["128", "--use-aes=y"], "aes-256": ["256"]}


def encrypt(src: str, dst: str, user: str, scheme: str) -> str:
    args = ["qpdf", "--allow-weak-crypto", "--encrypt", user, "owner", *SCHEMES[scheme], "--"]
    rc = subprocess.run(args + [src, dst], capture_output=True).returncode
    assert rc in (0, 3), "qpdf failed"
    return dst


@pytest.fixture(scope="module", params=sorted(SCHEMES))
def locked(request, three_pages, tmp_path_factory):
    """(plain file, file with user password "user" and owner password "owner")."""
    dst = tmp_path_factory.mktemp("enc") / ("%s.pdf" % request.param)
    return three_pages, encrypt(three_pages, str(dst), "user", request.param)


def texts(blocks):
    return [s["text"] for b in blocks for l in b["lines"] for s in l["spans"]]


@pytest.mark.parametrize("password", ["user", "owner"])
def test_extract_with_user_or_owner_password(locked, password):
    plain, path = locked
    assert texts(quorvane.extract(path, password=password)[0]) == texts(quorvane.extract(plain)[0])


@pytest.mark.parametrize("password, message", [(None, NEEDS), ("", NEEDS), ("nope", WRONG)])
def test_missing_or_wrong_password(locked, password, message):
    _, path = locked
    kwargs = {} if password is None else {"password": password}
    for call in (quorvane.extract, quorvane.open, quorvane.extract_links):
        with pytest.raises(quorvane.PasswordError) as err:
            call(path, **kwargs)
        assert isinstance(err.value, ValueError) and str(err.value) == message


def test_open_document(locked):
    plain, path = locked
    doc = quorvane.open(path, password="user")
    ref = quorvane.open(plain)
    method = {"rc4-40": "Standard V1 R2 40-bit RC4", "aes-128": "Standard V4 R4 128-bit AES",
              "aes-256": "Standard V5 R6 256-bit AES"}
    assert doc.is_encrypted and doc.metadata["encryption"] == method[path.rsplit("/", 1)[-1][:-4]]
    assert doc.metadata["title"] == ref.metadata["title"] == "Three pages"
    # qpdf renumbers objects, so image xrefs differ: compare the text.
    assert [p.get_text("text") for p in doc] == [p.get_text("text") for p in ref]
    assert doc.get_toc() == ref.get_toc() and doc.get_toc()  # the outline is read too
    assert quorvane.Document(path, password="owner").page_count == 3
    assert quorvane.open(path, render_only=True, password="user").page_count == 3


def test_bytes_input(locked):
    plain, path = locked
    with open(path, "rb") as f:
        data = f.read()
    assert texts(quorvane.extract(data, password="owner")[0]) == texts(quorvane.extract(plain)[0])
    assert quorvane.open(data, password="user").page_count == 3
    with pytest.raises(quorvane.PasswordError):
        quorvane.open(data)


def test_extract_links_and_many(locked):
    plain, path = locked
    assert quorvane.extract_links(path, password="owner") == quorvane.extract_links(plain)
    many = quorvane.extract_many([path, plain], password="user")
    assert [p for p, _ in many] == [path, plain]
    assert texts(many[0][1][0]) == texts(many[1][1][0])
    assert quorvane.extract_many([path], password="bad") == [[path, []]]


def test_password_argument_type(three_pages):
    with pytest.raises(TypeError, match="argument 'password'"):
        quorvane.extract(three_pages, password=5)
    with pytest.raises(TypeError):
        quorvane.extract(three_pages, False, True, False, 50, False, False, "positional")
    # A password for a file that is not encrypted is ignored.
    assert quorvane.extract(three_pages, password="x") == quorvane.extract(three_pages)


def test_render_encrypted_page(locked, pdfium):
    _, path = locked
    png = quorvane.open(path, password="user")[0].get_pixmap(dpi=30)
    assert png.startswith(b"\x89PNG")
