#!/usr/bin/python3
"""How long the console's company tree takes to show its first rows in a real browser with 20,000
companies: Debian's Chromium, headless, through Selenium, against a tallyra serve of its own.

    /usr/bin/python3 bench/console_view.py [BUILD_DIR]
"""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

build = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[1] / "build")
cli = str(build / "bin" / "tallyra")
companies = 20000
with tempfile.TemporaryDirectory() as root:
    env = dict(os.environ, TALLYRA_REGISTRY=f"{root}/registry", TALLYRA_HOME=f"{root}/home")
    subprocess.run([cli, "init", "--user", "admin"], env=env, check=True, capture_output=True)
    with sqlite3.connect(f"{root}/home/RptSysInfo.mdb") as db:
        db.executemany("INSERT INTO rtCompany (FCompanyID, FName, FName_folded, FNumber, FLevel, FMotherID) "
                       "VALUES (?, ?, lower(?), ?, ?, ?)",
                       [(i, f"Company {i}", f"Company {i}", f"C{i}", 1 if i <= 100 else 2, 0 if i <= 100 else 1 + i % 100)
                        for i in range(1, companies + 1)])
    server = subprocess.Popen([cli, "serve", "--listen", "127.0.0.1:0"], env=env, stdout=subprocess.PIPE, text=True)
    url = re.search(r"http://\S+", server.stdout.readline()).group(0)
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={root}/profile"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    try:
        driver.get(url)
        WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.ID, "user"))
        figures = []
        for _ in range(5):
            start = time.monotonic()
            driver.get(url.split("/login")[0] + "/companies")
            WebDriverWait(driver, 30, poll_frequency=0.01).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#tree li"))
            figures.append(time.monotonic() - start)
            if os.environ.get("TALLYRA_VIEW_DETAIL"):
                print(driver.execute_script(
                    "const r = performance.getEntriesByType('resource').map(e => e.name.split('/').pop() + ' ' + Math.round(e.startTime) + '-' + Math.round(e.responseEnd));"
                    "const n = performance.getEntriesByType('navigation')[0];"
                    "return 'dcl ' + Math.round(n.domContentLoadedEventEnd) + ' now ' + Math.round(performance.now()) + ' ' + r.join(', ');"))
        figures.sort()
        print(f"company tree of {companies} companies, first rows shown: median {figures[2] * 1000:.0f} ms "
              f"(best {figures[0] * 1000:.0f}, worst {figures[-1] * 1000:.0f}) over 5 loads")
    finally:
        driver.quit()
        server.send_signal(2)
        server.wait()
