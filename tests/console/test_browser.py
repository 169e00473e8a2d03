"""The console in a real browser: Debian's Chromium, headless, driven by Selenium through Debian's
chromedriver, against a tallyra serve this test starts on a free port of its own in a home of its
own. Each flow is checked in the page and again through the command line.

TALLYRA_BUILD_DIR names the build; TALLYRA_SCREENSHOTS, where set, is a folder that receives a
picture of two views (the administration guide's)."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

import openpyxl
import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.select import Select
from selenium.webdriver.support.ui import WebDriverWait

BUILD = Path(os.environ.get("TALLYRA_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
CLI = BUILD / "bin" / "tallyra"
HOSTILE = "<img src=x onerror=alert(1)>"


class Home:
    def __init__(self, root):
        self.root = root
        self.env = dict(os.environ, TALLYRA_REGISTRY=str(root / "registry"), TALLYRA_HOME=str(root / "home"),
                        TALLYRA_MACHINE_REGISTRY=str(root / "machine-registry"))

    def cli(self, *args):
        done = subprocess.run([str(CLI), *args], env=self.env, capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        return done.stdout


@pytest.fixture
def home(tmp_path):
    h = Home(tmp_path)
    h.cli("init", "--user", "admin")
    return h


@pytest.fixture
def console(home):
    server = subprocess.Popen([str(CLI), "serve", "--listen", "127.0.0.1:0"], env=home.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    line = server.stdout.readline()
    match = re.search(r"(http://127\.0\.0\.1:\d+)/login\?key=\w+", line)
    assert match, line
    yield match.group(0), match.group(1)
    server.send_signal(2)
    assert server.wait(timeout=30) == 0


@pytest.fixture
def browser(tmp_path):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium or not shutil.which("chromedriver"):
        pytest.fail("Debian's chromium and chromium-driver are needed (scripts/setup.sh installs them)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
                 f"--user-data-dir={tmp_path / 'profile'}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()


def wait_for(driver, css, text=None, timeout=15):
    def found(d):
        for e in d.find_elements(By.CSS_SELECTOR, css):
            if text is None or text in e.text:
                return e
        return False
    return WebDriverWait(driver, timeout).until(found)


def go(driver, base, view):
    driver.find_element(By.CSS_SELECTOR, f'#nav a[href="{view}"]').click()
    wait_for(driver, "#view h2")


def notice(driver, expected):
    """Waits for the page's notice to say expected (the one before may still be showing)."""
    try:
        WebDriverWait(driver, 15).until(lambda d: expected in d.find_element(By.ID, "notice").text)
    except Exception:
        pytest.fail(f"the page said {driver.find_element(By.ID, 'notice').text!r}, not {expected!r}")
    return True


def fill(form, **values):
    for name, value in values.items():
        box = form.find_element(By.NAME, name)
        if box.tag_name == "select":
            Select(box).select_by_visible_text(value)
        else:
            box.clear()
            box.send_keys(value)


def test_main_flows_end_to_end(home, console, browser):
    url, base = console
    home.cli("companies", "add", HOSTILE)
    home.cli("classes", "add", "Region")
    home.cli("classes", "values", "Region", "--set", "North,South")
    browser.get(url)
    assert wait_for(browser, "#user").text == "admin"

    # A company added under another: in the tree and in the command line's list.
    go(browser, base, "/companies")
    add = browser.find_element(By.ID, "add-company")
    fill(add, name="Nordic")
    add.submit()
    notice(browser, "Added company Nordic")
    add = wait_for(browser, "#add-company")
    wait_for(browser, "#add-company option", "Nordic")
    fill(add, name="Oslo", number="0101", parent="Nordic")
    add.submit()
    notice(browser, "Added company Oslo")
    nordic = wait_for(browser, "#tree li > span.name", "Nordic")
    nordic.find_element(By.XPATH, "preceding-sibling::span[@class='toggle']").click()
    wait_for(browser, "#tree li li > span.name", "Oslo")
    listed = home.cli("companies", "list")
    assert re.search(r"^Nordic.*\n  Oslo \[0101\]", listed, re.M), listed
    # The hostile name is shown as its characters: a text node, no element made of it.
    shown = wait_for(browser, "#tree span.name", "<img")
    assert shown.text == HOSTILE
    assert not browser.find_elements(By.CSS_SELECTOR, "#view img")
    assert browser.find_elements(By.CSS_SELECTOR, "svg circle")

    # A classification value set in the grid.
    go(browser, base, "/classes")
    oslo_id = json.loads(home.cli("--json", "companies", "list"))
    oslo_id = next(c["id"] for c in oslo_id if c["name"] == "Oslo")
    Select(wait_for(browser, f'select[data-company="{oslo_id}"]')).select_by_visible_text("North")
    notice(browser, "Set")
    assert "North" in home.cli("companies", "props", "Oslo")

    # A condition built from terms: its companies shown before it is saved, then found by name.
    go(browser, base, "/conditions")
    term = wait_for(browser, "#terms .term")
    term.find_element(By.CSS_SELECTOR, '[data-part="value"]').send_keys("North")
    assert wait_for(browser, "#selected li", "Oslo")
    assert "FClsID" in browser.find_element(By.ID, "sql").text
    browser.find_element(By.NAME, "name").send_keys("Northern")
    browser.find_element(By.ID, "save-condition").click()
    notice(browser, "Saved condition Northern")
    assert "Oslo" in home.cli("conditions", "companies", "Northern")

    # A template uploaded, its summary formulas marked on the sheet.
    book = openpyxl.Workbook()
    sheet = book.active
    sheet["A1"], sheet["A2"], sheet["B2"] = "Sales", 10, "=ADD_TOTAL(A2)"
    path = home.root / "sales.xlsx"
    book.save(path)
    go(browser, base, "/templates")
    upload = browser.find_element(By.ID, "upload-template")
    fill(upload, name="Sales")
    upload.find_element(By.CSS_SELECTOR, "input[type=file]").send_keys(str(path))
    upload.submit()
    notice(browser, "Stored template Sales")
    marked = wait_for(browser, "#sheet td.sum")
    assert marked.text == "=ADD_TOTAL(A2)"
    assert "Sales" in home.cli("templates", "list")

    # A filed report downloaded, byte for byte what the command line writes.
    home.cli("filed", "add", "Sales", str(path), "--company", "Oslo", "--year", "2026", "--period", "3")
    go(browser, base, "/filed")
    browser.find_element(By.NAME, "year").clear()
    browser.find_element(By.NAME, "year").send_keys("2026")
    browser.find_element(By.CSS_SELECTOR, "#view button").click()
    link = wait_for(browser, "#matrix td.filed a")
    cookie = "; ".join(f"{c['name']}={c['value']}" for c in browser.get_cookies())
    with urllib.request.urlopen(urllib.request.Request(link.get_attribute("href"), headers={"Cookie": cookie})) as r:
        downloaded = r.read()
    out = home.root / "filed.xlsx"
    home.cli("filed", "get", "--company", "Oslo", "--template", "Sales", "--year", "2026", "--period", "3", "--out", str(out))
    assert downloaded == out.read_bytes()

    # A report registered with rights: the word the command line shows.
    go(browser, base, "/reports")
    form = browser.find_element(By.ID, "add-report")
    fill(form, name="Budget", path="/data/budget.xls")
    for right in ("ChangeCell", "OpenReport"):
        form.find_element(By.XPATH, f".//label[contains(., '{right}')]/input").click()
    form.submit()
    notice(browser, "Registered Budget")
    registered = json.loads(home.cli("--json", "reports", "list"))
    assert registered[0]["name"] == "Budget" and set(registered[0]["rights"]) == {"ChangeCell", "OpenReport"}

    shots = os.environ.get("TALLYRA_SCREENSHOTS")
    if shots:
        Path(shots).mkdir(parents=True, exist_ok=True)
        go(browser, base, "/companies")
        nordic = wait_for(browser, "#tree li > span.name", "Nordic")
        nordic.find_element(By.XPATH, "preceding-sibling::span[@class='toggle']").click()
        nordic.click()
        wait_for(browser, "#company-detail h3")
        browser.save_screenshot(str(Path(shots) / "console-companies.png"))
        go(browser, base, "/templates")
        wait_for(browser, "#view button", "Show").click()
        wait_for(browser, "#sheet td.sum")
        browser.save_screenshot(str(Path(shots) / "console-template.png"))


def test_a_page_without_the_session_shows_no_data(console, browser):
    url, base = console
    browser.get(base + "/companies")
    assert "No session" in wait_for(browser, "h2").text
    browser.get(url)
    wait_for(browser, "#user")
    assert browser.current_url == base + "/"
