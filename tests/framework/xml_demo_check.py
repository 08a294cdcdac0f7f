"""xml_demo escapes: xmllint accepts the document and Python's parser gives back every text."""
import subprocess
import sys
import xml.etree.ElementTree as ET

out = subprocess.run([sys.argv[1], "escapes"], check=True, capture_output=True).stdout
subprocess.run(["xmllint", "--noout", "-"], input=out, check=True)
root = ET.fromstring(out)
pump = root.find("Pump")
assert pump.get("name") == 'A&B <"pump">', pump.attrib
assert pump.find("peer").get("link") == "r/P&<Q>", pump.find("peer").attrib
assert [i.get("value") for i in pump.find("tags")] == ["x<y", '"q"&']
print("ok")
