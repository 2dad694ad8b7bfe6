#!/usr/bin/env python3
"""Black-box test of the installer fix's package reader and its install by
extraction: packages (and bundles) are made here with Python's zipfile in
a private copy of the prefix, inspected through /api/msix/inspect and
installed through the "msix-install" job.

Usage: packages_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import io
import os
import shutil
import zipfile

import server_blackbox as sb

MANIFEST = """<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10"
         xmlns:rescap="http://schemas.microsoft.com/appx/manifest/foundation/windows10/restrictedcapabilities">
  <Identity Name="Contoso.App" Version="1.2.3.0" ProcessorArchitecture="x64" Publisher="CN=Contoso"/>
  <Properties><DisplayName>Contoso App</DisplayName><PublisherDisplayName>Contoso Ltd</PublisherDisplayName></Properties>
  <Applications>
    <Application Id="App" Executable="App\\app.exe" EntryPoint="Windows.FullTrustApplication">
      <uap:VisualElements DisplayName="Contoso App"/>
    </Application>
  </Applications>
  <Capabilities><rescap:Capability Name="runFullTrust"/></Capabilities>
</Package>"""

IDENTITY_WARNING = ("Apps that rely on package identity (toasts, background tasks, file "
                    "associations declared in the manifest) may lose those features when run "
                    "from an extracted folder.")


def package_bytes(extra=(), identity="Contoso.App", exe=b"MZ" + b"\0" * 4000):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("AppxManifest.xml", MANIFEST.replace('Name="Contoso.App"',
                                                        'Name="%s"' % identity))
        z.writestr("App/app.exe", exe)
        for name, data in extra:
            z.writestr(name, data)
        z.writestr("AppxBlockMap.xml", "<BlockMap/>")
        z.writestr("AppxSignature.p7x", b"PKCX")
        z.writestr("AppxMetadata/CodeIntegrity.cat", b"cat")
    return buf.getvalue()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def bundle(path, packages, inner):
    lines = "".join('<Package Type="%s" Architecture="%s" FileName="%s"/>' % p for p in packages)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("AppxMetadata/AppxBundleManifest.xml",
                   '<Bundle xmlns="http://schemas.microsoft.com/appx/2013/bundle"><Packages>'
                   + lines + "</Packages></Bundle>")
        for name, data in inner:
            z.writestr(name, data)


class Packages(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.home = cls.make_prefix()
        fx = os.path.join(cls.prefix, "drive_c", "pkgs")
        cls.fxw = "C:\\pkgs"
        sb.write(os.path.join(fx, "app.msix"), package_bytes([("../../evil.txt", b"evil")]))
        # Another publisher's package that shows the same display name.
        sb.write(os.path.join(fx, "other.msix"), package_bytes(identity="Fabrikam.Other",
                                                               exe=b"MZ other"))
        sb.write(os.path.join(fx, "notes.msix"), b"just a text file\r\n")
        with zipfile.ZipFile(sb.write(os.path.join(fx, "bare.msix"), b""), "w") as z:
            z.writestr("App/app.exe", b"MZ")
        bundle(os.path.join(fx, "arm.msixbundle"),
               [("application", "arm64", "App_arm64.msix")], [("App_arm64.msix", package_bytes())])
        bundle(os.path.join(fx, "both.msixbundle"),
               [("application", "x86", "App_x86.msix"), ("resource", "x64", "Res.msix"),
                ("application", "x64", "App_x64.msix")],
               [("App_x86.msix", package_bytes()), ("App_x64.msix", package_bytes())])
        cls.serve(sb.DataFolder())

    def inspect(self, name):
        return self.raw_api("POST", "/api/msix/inspect",
                            ('{"path":"C:\\\\pkgs\\\\%s"}' % name).encode())

    def refusal(self, name):
        status, _, body = self.inspect(name)
        self.assertEqual(status, 400, body)
        return sb.json.loads(body)["error"]

    def local(self, *parts):
        return os.path.join(self.home, "AppData", "Local", *parts)

    def test_1_inspect_shows_the_package(self):
        info = self.json_api("POST", "/api/msix/inspect", {"path": self.fxw + "\\app.msix"})
        self.assertEqual(
            {k: info[k] for k in ("name", "displayName", "publisher", "version", "arch",
                                  "executables", "fullTrust", "bundle", "warnings")},
            {"name": "Contoso.App", "displayName": "Contoso App", "publisher": "Contoso Ltd",
             "version": "1.2.3.0", "arch": "x64", "executables": ["App/app.exe"],
             "fullTrust": True, "bundle": False, "warnings": [IDENTITY_WARNING]})
        self.assertTrue(info["installDir"].endswith("\\AppData\\Local\\Programs\\Contoso App"),
                        info["installDir"])
        self.assertNotIn("inner", info)

    def test_1_refusals(self):
        self.assertEqual(self.refusal("notes.msix"),
                         "not a valid .msix/.appx package: not a zip archive")
        self.assertEqual(self.refusal("bare.msix"),
                         "AppxManifest.xml not found (encrypted .emsix packages are not supported)")
        self.assertEqual(self.refusal("arm.msixbundle"),
                         "bundle has no package for this CPU architecture")

    def test_1_bundle_chooses_x64(self):
        info = self.json_api("POST", "/api/msix/inspect", {"path": self.fxw + "\\both.msixbundle"})
        self.assertTrue(info["bundle"])
        self.assertEqual(info["inner"], "App_x64.msix")
        self.assertEqual(info["innerOptions"], ["App_x86.msix (x86)", "App_x64.msix (x64)"])
        self.assertEqual(info["displayName"], "Contoso App")

    def test_2_install_with_start_menu_only(self):
        done = self.run_job("/api/msix/install", {"path": self.fxw + "\\app.msix",
                                                  "desktop": False, "startMenu": True})
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["job"]["kind"], "msix-install")
        self.assertEqual(done["job"]["title"], "Direct install app.msix")
        result = done["result"]
        folder = self.local("Programs", "Contoso App")
        self.assertTrue(os.path.isfile(os.path.join(folder, "App", "app.exe")))
        self.assertTrue(os.path.isfile(os.path.join(folder, "evil.txt")))
        self.assertFalse(os.path.exists(self.local("evil.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "AppData", "evil.txt")))
        for meta in ("[Content_Types].xml", "AppxBlockMap.xml", "AppxSignature.p7x", "AppxMetadata"):
            self.assertFalse(os.path.exists(os.path.join(folder, meta)), meta)
        lnk = os.path.join(self.home, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                           "Programs", "Contoso App.lnk")
        self.assertTrue(os.path.isfile(lnk))
        self.assertEqual(len(result["shortcuts"]), 1)
        self.assertTrue(result["shortcuts"][0].endswith("\\Programs\\Contoso App.lnk"))
        self.assertFalse(os.path.exists(os.path.join(self.home, "Desktop", "Contoso App.lnk")))
        self.assertEqual(result["files"], 3)
        self.assertEqual(result["warnings"], [IDENTITY_WARNING])
        entry = self.json_api("GET", "/api/history")[0]
        self.assertEqual((entry["module"], entry["action"], entry["items"]), ("msix", "install", 3))
        self.assertEqual(entry["summary"], "Installed Contoso App to " + result["dir"])

    def test_3_another_apps_folder_is_refused(self):
        folder = self.local("Programs", "Contoso App")
        for name in os.listdir(folder):
            if name.startswith(".velmarind"):
                os.remove(os.path.join(folder, name))
        before = sorted(os.listdir(folder))
        stamp = os.path.getmtime(os.path.join(folder, "evil.txt"))
        done = self.run_job("/api/msix/install", {"path": self.fxw + "\\app.msix",
                                                  "desktop": True, "startMenu": True})
        self.assertEqual(done["job"]["state"], "failed", done)
        error = done["job"]["error"]
        self.assertTrue(error.startswith("the folder C:\\users\\"), error)
        self.assertTrue(error.endswith("\\AppData\\Local\\Programs\\Contoso App already holds "
                                       "another app's files \u2014 nothing was installed"), error)
        self.assertEqual(sorted(os.listdir(folder)), before)
        self.assertEqual(os.path.getmtime(os.path.join(folder, "evil.txt")), stamp)
        self.assertFalse(os.path.exists(os.path.join(self.home, "Desktop", "Contoso App.lnk")))

    def fresh_install(self, package, desktop=False, start_menu=False):
        """Installs package into a Contoso App folder made afresh."""
        shutil.rmtree(self.local("Programs", "Contoso App"), ignore_errors=True)
        return self.run_job("/api/msix/install", {"path": self.fxw + "\\" + package,
                                                  "desktop": desktop, "startMenu": start_menu})

    def test_4_another_package_of_the_same_name_is_refused(self):
        done = self.fresh_install("app.msix")
        self.assertEqual(done["job"]["state"], "done", done)
        folder = self.local("Programs", "Contoso App")
        exe = os.path.join(folder, "App", "app.exe")
        before = read_bytes(exe)
        done = self.run_job("/api/msix/install", {"path": self.fxw + "\\other.msix",
                                                  "desktop": False, "startMenu": False})
        self.assertEqual(done["job"]["state"], "failed", done)
        self.assertTrue(done["job"]["error"].startswith("the folder C:\\users\\"), done)
        self.assertTrue(done["job"]["error"].endswith(
            "\\AppData\\Local\\Programs\\Contoso App already holds another app's files "
            "\u2014 nothing was installed"), done)
        self.assertEqual(read_bytes(exe), before)
        # The same package again writes into its own folder.
        done = self.run_job("/api/msix/install", {"path": self.fxw + "\\app.msix",
                                                  "desktop": False, "startMenu": False})
        self.assertEqual(done["job"]["state"], "done", done)

    def test_5_existing_shortcut_is_left_alone(self):
        desktop = os.path.join(self.home, "Desktop")
        shutil.rmtree(desktop, ignore_errors=True)
        mine = sb.write(os.path.join(desktop, "Contoso App.lnk"), b"mine")
        done = self.fresh_install("app.msix", desktop=True)
        self.assertEqual(done["job"]["state"], "done", done)
        result = done["result"]
        self.assertEqual(read_bytes(mine), b"mine")
        self.assertEqual(os.listdir(desktop), ["Contoso App.lnk"])
        self.assertIsNone(result["shortcuts"])
        windows_lnk = result["dir"].split("\\AppData\\")[0] + "\\Desktop\\Contoso App.lnk"
        self.assertEqual(result["warnings"],
                         ["Shortcut left as it was: %s already exists" % windows_lnk,
                          IDENTITY_WARNING])


if __name__ == "__main__":
    sb.main()
